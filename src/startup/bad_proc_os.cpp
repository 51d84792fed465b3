// Report of a processor or operating system without the state the program's processor code needs.
#include "startup/bad_proc.h"
#include "startup/oru_msg_support.h"

extern "C" void __bad_processor_or_os(int message_number) {
  oru::startup::fatal_report(oru::startup::End::kExit, {kMsgNotForSystem}, {message_number});
}
