#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// The model's own training programs, run as separate processes: their
// crashes and hangs (a feature extractor that segfaults on an odd rate, a
// statistics pass that retries a missing file for minutes) end the program
// and not ours.

struct TrainingTools {
  std::filesystem::path mdefConvert = "/usr/bin/pocketsphinx_mdef_convert";
  std::filesystem::path baumWelch = "/usr/lib/sphinxtrain/bw";
  std::filesystem::path mllrSolve = "/usr/lib/sphinxtrain/mllr_solve";
};

enum class ToolEnd { succeeded, failed, timedOut, interrupted, notStarted };

// Runs `program` with `arguments` (no shell: each is one argument), its
// input empty and its output and errors into `log`, and waits for it to
// end, for `deadline` at most or until `interrupted` is set; then it is
// killed.
ToolEnd runTool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& log, std::chrono::seconds deadline,
                const std::atomic<bool>& interrupted);
