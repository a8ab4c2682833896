#include "ControllerOnBoard.h"

#include <gtest/gtest.h>
