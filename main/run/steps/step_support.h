// What the configuration steps share beyond the frame: the message of a required source found empty.
#pragma once

#include <string>

#include "main/run/frame.h"

namespace zy::mainrun {

class frmMain;

namespace steps {

// The message a step ends the program with when a required source is empty. It carries the error
// marker wherever it is logged, so the end is counted: always for a logged message; for a reported one
// only in a silent run (where the run logs it in place of the message box), so that an interactive
// message box shows the text alone.
std::string FatalMessage(const frmMain& form, EmptyReaction reaction, const std::string& message);

}  // namespace steps
}  // namespace zy::mainrun
