// Report of a processor that lacks the instruction sets of the program's processor code.
#include <string.h>

#include "startup/bad_proc.h"
#include "startup/oru_msg_support.h"

extern "C" void __bad_processor_detected(int description) {
  // The description may come from a catalogue: keep a bounded copy of it, since the formatted
  // print below may itself look messages up.
  char text[512];
  strncpy(text, __liboru_get_msg(description, 0), sizeof text - 1);
  text[sizeof text - 1] = '\0';
  oru::startup::fatal_report(oru::startup::End::kExit, {kMsgNotForProcessor}, {kMsgAllowedProcessors, 1, text});
}
