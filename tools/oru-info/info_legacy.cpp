// The legacy processor level and the hybrid core-type state: from the library's own entry points
// on this machine, or replayed from a report (where RDPID reads the same value on every call).
#include <string>

#include "cpu/cpu_indicator.h"
#include "cpu/fast_cpu_core_type.h"
#include "info.h"
#include "oru/oru.h"

void oru_info_legacy(oru::info::Writer &w, oru::info::Context &ctx) {
  uint32_t indicator;
  int state, type;
  if (ctx.replay) {
    static unsigned char table[1025];
    indicator = oru::cpu::legacy::indicator(ctx.src);
    state = oru::cpu::coretype::init(ctx.src, table);
    type = oru::cpu::coretype::detect(
        ctx.src, [] { return 0u; }, table);
  } else {
    __zyrel_cpu_indicator_init();
    indicator = __zyrel_cpu_indicator;
    __init_cpu_core_type();
    state = __cpu_core_type[1024];
    type = __detect_cpu_core_type();
  }
  if (w.json()) {
    w.num("cpu_indicator", indicator);
    w.num("cpu_core_type_state", state);
  } else {
    char hex[16];
    snprintf(hex, sizeof hex, "0x%x", indicator);
    w.str("cpu_indicator", hex);
    snprintf(hex, sizeof hex, "0x%X", state);
    w.str("cpu_core_type_state", hex);
  }
  w.num("detect_cpu_core_type", type);
}
