// Runs a built program as its own process and collects its exit status, standard output and error.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace test_tools {

struct ToolRun {
  int status = -1;  // the exit status, -1 when the program did not exit normally (or ran over 120 s)
  std::string out;
  std::string err;  // what it wrote to standard error
};

// Runs args[0] with the arguments and, in the child only, the environment variables given.
inline ToolRun RunTool(std::vector<std::string> args,
                       const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return {};
  std::FILE* errors = std::tmpfile();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    if (errors != nullptr) ::dup2(::fileno(errors), 2);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    ::alarm(120);  // a program that hangs is ended (status -1) instead of the test
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  ToolRun run;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipefd[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (errors != nullptr) {
    std::rewind(errors);
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, errors)) > 0;) run.err.append(buffer, n);
    std::fclose(errors);
  }
  return run;
}

}  // namespace test_tools
