#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "dictation/dictation.h"

// The one dictation of the process, made by the entry point before any
// output and kept until the process exits.
extern std::shared_ptr<Dictation> dictation;

// Calls the operation of `dictation` that `cmd` names; ignores other words.
// Runs on the main queue.
void dispatchCommand(const std::string& cmd, const nlohmann::json& message);
