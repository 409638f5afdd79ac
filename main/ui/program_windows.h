// The windowed start of PelvastExportZem12: the main window over the run.
#pragma once

#include "main/run/form_main.h"

namespace zy::mainui {

// QApplication takes the user's locale for the whole process; numbers go back to the "C" rules, which
// the run, the database client and the Jet engine read and write, while dates and month names stay
// the user's. Called right after the QApplication is made.
void KeepNumbersInTheSystemForm();

// Runs the program with its windows until it ends; returns the exit code.
int RunWindowed(int argc, char** argv, const mainrun::ProgramInfo& app);

}  // namespace zy::mainui
