// tesk_app as a child process of a test, for the tests that run the whole
// program on the simulated sound card.
#pragma once

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace tesktest {

// Starts tesk_app with the configuration file in dir, its working directory
// (where the capture output writes); its standard output and error go to the
// files "stdout" and "stderr" of dir. Returns the pid.
inline pid_t startTeskApp(const std::filesystem::path& dir, const std::filesystem::path& config)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) {
            _exit(126);
        }
        dup2(open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        dup2(open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        execl(TESK_APP_PATH, TESK_APP_PATH, config.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

} // namespace tesktest
