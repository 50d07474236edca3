/*
 * Turns a stored class name into a new process, comparing it with the `storedName` of one class
 * after another.
 */
#include "tonvella/processes/bw_negative_process_2023.h"
#include "tonvella/processes/color_negative_process_2023.h"
#include "tonvella/processes/digital_process.h"
#include "tonvella/processes/ra4_color_print_process.h"
#include "tonvella/processes/variable_contrast_bw_print_process.h"

namespace tonvella {

std::shared_ptr<Process> createProcess(const std::string& className) {
  printLine("Creating a process! ", className);
  if (className == ColorNegativeProcess2023::storedName) return std::make_shared<ColorNegativeProcess2023>();
  if (className == RA4ColorPrintProcess::storedName) return std::make_shared<RA4ColorPrintProcess>();
  if (className == BWNegativeProcess2023::storedName) return std::make_shared<BWNegativeProcess2023>();
  if (className == VariableContrastBWPrintProcess::storedName)
    return std::make_shared<VariableContrastBWPrintProcess>();
  // There is no comparison for the digital process: its own name and any unknown one both end
  // here, so callers get a usable process and never a null pointer.
  return std::make_shared<DigitalProcess>();
}

}  // namespace tonvella
