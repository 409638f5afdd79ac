// The windowed start of PelvastExportZem12: the main window over the run.
#pragma once

#include "main/run/form_main.h"

namespace zy::mainui {

// Runs the program with its windows until it ends; returns the exit code.
int RunWindowed(int argc, char** argv, const mainrun::ProgramInfo& app);

}  // namespace zy::mainui
