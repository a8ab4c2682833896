// GPIO lines through the kernel's sysfs interface (/sys/class/gpio).
//
// Two layers. The plain functions qelWriteGpio and qelReadGpio, which every
// caller uses, keep one value descriptor per pin in a status table and
// configure the pin (export, direction, edge) on the way: a write makes the
// pin an output, a read makes it an input. The pin objects of class qelGpio
// add locking, direction control and edge waits; they serve pin 41.
#pragma once

#include "qelErrors.h"
#include "qelTypes.h"

#include <map>
#include <memory>
#include <mutex>

constexpr int MAX_GPIO_PINS = 310; // pins 0..309 have a status entry
constexpr int QEL_GPIO_MAX_MULTIPLE_WAIT_SOURCES = 4; // terminator included

enum qelGpio_DIRECTION_t {
    qelGpio_DIRECTION_INPUT = 0,
    qelGpio_DIRECTION_OUTPUT = 1,
};
constexpr int GPIO_DIRECTION_INPUT = qelGpio_DIRECTION_INPUT;
constexpr int GPIO_DIRECTION_OUTPUT = qelGpio_DIRECTION_OUTPUT;

enum qelGpio_INTERRUPT_t {
    qelGpio_INTERRUPT_NONE = 0,
    qelGpio_INTERRUPT_FALLING_EDGE = 1,
    qelGpio_INTERRUPT_RISING_EDGE = 2,
    qelGpio_INTERRUPT_BOTH_EDGES = 3,
};

struct gpioStatusArray_t {
    int fd; // the pin's value file, -1 when not open
    int direction; // the direction last written: 0 input, 1 output
    qelGpio_INTERRUPT_t interrupt; // the edge last set
};

// The plain layer.
ErrorCode_t qelWriteGpio(int pin, int value);
// The level (0 or 1), or the configuration error in its place.
int qelReadGpio(int pin);
void qelGpio_init();
void qelGpio_term();
ErrorCode_t qelGpio_setSysFS_state(int pin, qelGpio_DIRECTION_t direction, qelGpio_INTERRUPT_t interrupt);
ErrorCode_t qelGpio_waitForEdge(int pin, qelGpio_INTERRUPT_t interrupt, int timeoutMs, int* value);
// Waits for the first of up to three pins (the interrupt list ends at its
// first 0) or, when extraFd is above 0, for input on that descriptor, which
// is then reported as pin -1.
ErrorCode_t qelGpio_waitForEdgeMulti(const int* pins, const qelGpio_INTERRUPT_t* interrupts, int extraFd,
    int timeoutMs, int* outPin, int* outValue);
ErrorCode_t qelGpio_peek(int pin, int* value);

// The object layer: one thread-safe object per pin, kept in a map.
class qelGpio {
public:
    class pin {
    public:
        explicit pin(int n);
        ~pin();
        pin(const pin&) = delete;
        pin& operator=(const pin&) = delete;

        ErrorCode_t read(bool& value);
        ErrorCode_t write(bool value);
        ErrorCode_t getDirection(qelGpio_DIRECTION_t& dir);
        ErrorCode_t setDirection(qelGpio_DIRECTION_t dir);
        ErrorCode_t wait(qelGpio_INTERRUPT_t interrupt, bool nonBlocking, int timeoutMs);

    private:
        int valueIoFd = -1; // the value file, read-write, non-blocking
        int valueEdgeFd = -1; // the value file, read-only, for edge waits
        [[maybe_unused]] int number; // the pin's number
        qelGpio_DIRECTION_t direction = qelGpio_DIRECTION_INPUT;
        int directionFile = -1; // the direction file, read-write
        int edgeFile = -1; // the edge file, read-write
        std::mutex pinMutex; // guards the value and the direction
        std::mutex edgeMutex; // held for the length of an edge wait
    };

    static pin* initPin(int n);
    static ErrorCode_t close(int n);
    static ErrorCode_t read(int n, bool& value);
    static ErrorCode_t write(int n, bool value);
    static ErrorCode_t wait(int n, qelGpio_INTERRUPT_t interrupt, bool nonBlocking, int timeoutMs);
    static ErrorCode_t getdirection(int n, qelGpio_DIRECTION_t& dir);
    static ErrorCode_t setdirection(int n, qelGpio_DIRECTION_t dir);

private:
    static std::map<int, std::unique_ptr<pin>> pins;
    static std::mutex pinsMutex;
};
