/*
 * Puts a shell script named udevadm in a temporary directory and moves that directory to the front
 * of PATH, so child processes run it for as long as the object lives. On each call the script
 * appends a "call" line, one "arg=" line per argument and a "pipes=" line to calls.log. It then
 * either fails with the code stored in exit-code, or resolves a video4linux node under the
 * simulated root and prints that path without the root's /sys prefix. Invocations parses the log
 * back into records. SetExitCode rewrites the file the script reads on every call, so it only
 * affects later calls. EmptyPath instead points PATH at an empty directory.
 */
#include "sim/FakeUdevadm.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sim {

namespace {

// Single-quotes a text for the shell.
std::string Quoted(const std::string& text) {
    // Each single quote inside becomes '\'' (close, escaped quote, reopen), so "it's" turns into
    // 'it'\''s'.
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

void WriteText(const std::string& path, const std::string& text) {
    // Truncating replaces any earlier content, so a second SetExitCode overrides the first.
    std::ofstream file(path, std::ios::trunc);
    file << text;
    // The stream state is checked after the write, so a file that cannot be opened also throws
    // here.
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace

FakeUdevadm::FakeUdevadm(const SimSystem& system) : dir_("kx-fake-udevadm") {
    // The script resolves the root with cd -P so it matches readlink -f output, which has symlinks
    // resolved; the ${target#"$root"/sys} prefix strip depends on that. It takes only the basename
    // of its fifth argument, exits 2 on any other argument shape, and exits 4 for an unknown node.
    const std::string script = dir_ / "udevadm";
    WriteText(script,
              "#!/bin/sh\n"
              "dir=" +
                  Quoted(dir_.Path()) +
                  "\n"
                  "root=$(cd -P " +
                  Quoted(system.Root()) +
                  " && pwd)\n"
                  R"SH(out=$(readlink /proc/$$/fd/1)
pipes=0
for fd in /proc/$$/fd/*; do
  if [ "$(readlink "$fd")" = "$out" ]; then pipes=$((pipes + 1)); fi
done
{
  echo "call"
  for arg in "$@"; do printf 'arg=%s\n' "$arg"; done
  echo "pipes=$pipes"
} >> "$dir/calls.log"
code=$(cat "$dir/exit-code" 2>/dev/null || echo 0)
if [ "$code" != 0 ]; then
  echo "udevadm: simulated failure" >&2
  exit "$code"
fi
if [ $# -ne 5 ] || [ "$1" != info ] || [ "$2" != -q ] || [ "$3" != path ] || [ "$4" != -n ]; then
  echo "udevadm: unexpected arguments" >&2
  exit 2
fi
target=$(readlink -f -- "$root/sys/class/video4linux/${5##*/}")
if [ ! -e "$target" ]; then
  echo "Unknown device \"$5\": No such device" >&2
  exit 4
fi
printf '%s\n' "${target#"$root"/sys}"
)SH");
    ::chmod(script.c_str(), 0755);
    // When PATH is unset, the new PATH is just the script directory.
    const char* oldPath = std::getenv("PATH");
    // The fake directory comes first, so it shadows any real udevadm for the lifetime of the
    // ScopedEnv.
    path_ = std::make_unique<ScopedEnv>(
        "PATH", dir_.Path() + (oldPath != nullptr ? ":" + std::string(oldPath) : ""));
}

void FakeUdevadm::SetExitCode(int code) {
    WriteText(dir_ / "exit-code", std::to_string(code) + "\n");
}

std::vector<FakeUdevadm::Invocation> FakeUdevadm::Invocations() const {
    std::vector<Invocation> invocations;
    std::ifstream log(dir_ / "calls.log");
    std::string line;
    // Lines before the first "call" are ignored, and so are lines the parser does not know.
    while (std::getline(log, line)) {
        if (line == "call") {
            invocations.emplace_back();
        } else if (!invocations.empty() && line.rfind("arg=", 0) == 0) {
            invocations.back().arguments.push_back(line.substr(4));
        } else if (!invocations.empty() && line.rfind("pipes=", 0) == 0) {
            invocations.back().stdoutPipeDescriptors = std::stoi(line.substr(6));
        }
    }
    return invocations;
}

// dir_ is declared before path_, so it already exists when path_ reads dir_.Path().
EmptyPath::EmptyPath() : dir_("kx-empty-path"), path_("PATH", dir_.Path()) {}

}  // namespace sim
