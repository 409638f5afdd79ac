/*
 * Builds the text for an empty required source, prefixing "(error) " when it is logged or the run
 * is silent.
 */
#include "main/run/steps/step_support.h"

#include "main/run/form_main.h"

namespace zy::mainrun::steps {

std::string FatalMessage(const frmMain& form, EmptyReaction reaction, const std::string& message) {
  const bool logged = reaction == EmptyReaction::FatalLogged || form.bSilentMode;
  return logged ? "(error) " + message : message;
}

}  // namespace zy::mainrun::steps
