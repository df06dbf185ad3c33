/*
 * Installs a recording shell script in a temporary directory and puts that directory first on
 * PATH. Each run of the script appends a block to runs.log, which Runs parses back. SetExitCode
 * and SetSignal write small files that the script reads at the end of each later run to decide how
 * it finishes. The ScopedEnv holding the new PATH is owned by the object, so it lasts as long as
 * the hook does.
 */
#include "sim/RecordingHook.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace sim {

namespace {

// Opening the stream can fail, and so can the write; either leaves it in a failed state, and both
// throw here.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::trunc);
    file << text;
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace

// Each run appends "run", then an arg= line per argument, a bus= line, a buses= count and fd=
// lines. After logging, a signal file holding anything other than empty or 0 makes the script kill
// itself. Otherwise it exits with the exit-code file's content, or 0 when that file is missing.
RecordingHook::RecordingHook(std::string name) : dir_("kx-hook"), name_(std::move(name)) {
    // The script's own file is read through a descriptor the shell opens; it is left out by
    // recording only descriptors that do not refer to the script.
    WriteText(Path(),
              "#!/bin/sh\n"
              "dir='" +
                  dir_.Path() + "'\n" + R"SH(self=$(readlink -f "$0")
{
  echo "run"
  for arg in "$@"; do printf 'arg=%s\n' "$arg"; done
  printf 'bus=%s\n' "${I2C_BUS-<unset>}"
  printf 'buses=%s\n' "$(tr '\0' '\n' < /proc/$$/environ | grep -c '^I2C_BUS=')"
  for fd in /proc/$$/fd/*; do
    n=${fd##*/}
    target=$(readlink "$fd")
    if [ "$n" -gt 2 ] && [ "$target" != "$self" ] && [ -e "$fd" ]; then
      printf 'fd=%s\n' "$target"
    fi
  done
} >> "$dir/runs.log"
sig=$(cat "$dir/signal" 2>/dev/null)
if [ -n "$sig" ] && [ "$sig" != 0 ]; then kill -s "$sig" $$; fi
exit "$(cat "$dir/exit-code" 2>/dev/null || echo 0)"
)SH");
    ::chmod(Path().c_str(), 0755);
    // Without a previous PATH the new value is the hook directory alone, with no trailing colon.
    const char* oldPath = std::getenv("PATH");
    path_ = std::make_unique<ScopedEnv>(
        "PATH", dir_.Path() + (oldPath != nullptr ? ":" + std::string(oldPath) : ""));
}

std::string RecordingHook::Path() const {
    return dir_ / name_;
}

// Takes effect from the next run; the shell's command substitution drops the trailing newline when
// the script reads the file.
void RecordingHook::SetExitCode(int code) {
    WriteText(dir_ / "exit-code", std::to_string(code) + "\n");
}

void RecordingHook::SetSignal(int signal) {
    WriteText(dir_ / "signal", std::to_string(signal) + "\n");
}

// Lines before the first "run" are skipped, each recognised prefix fills the latest run, and other
// lines are ignored; std::stoi throws if a buses= value is not a number.
std::vector<RecordingHook::Run> RecordingHook::Runs() const {
    std::vector<Run> runs;
    std::ifstream log(dir_ / "runs.log");
    std::string line;
    while (std::getline(log, line)) {
        if (line == "run") {
            runs.emplace_back();
        } else if (runs.empty()) {
            continue;
        } else if (line.rfind("arg=", 0) == 0) {
            runs.back().arguments.push_back(line.substr(4));
        } else if (line.rfind("bus=", 0) == 0) {
            runs.back().i2cBus = line.substr(4);
        } else if (line.rfind("buses=", 0) == 0) {
            // "buses=" is six characters long, hence substr(6).
            runs.back().i2cBusEntries = std::stoi(line.substr(6));
        } else if (line.rfind("fd=", 0) == 0) {
            runs.back().descriptors.push_back(line.substr(3));
        }
    }
    return runs;
}

}  // namespace sim
