// The variant each dispatcher of the library takes for the section's feature word.
#include <string>

#include "cpu/dispatch_registry.h"
#include "info.h"

void oru_info_dispatch(oru::info::Writer &w, oru::info::Context &ctx) {
  namespace d = oru::dispatch;
  w.begin("dispatch");
  for (size_t i = 0; i < d::row_count; ++i) {
    const d::Row &r = d::rows[i];
    // Rows of one dispatcher must be adjacent: only the previous row is compared, so a split group
    // would be printed twice.
    if (i > 0 && std::string_view(d::rows[i - 1].dispatcher) == r.dispatcher) continue;
    // word0_x is filled in by the features section, which has to run first; until then it is 0.
    const d::Row *sel = d::select(r.dispatcher, ctx.word0_x);
    const std::string clone = std::string(".") + sel->letter;
    if (w.json())
      w.raw(r.dispatcher, "{\"clone\": " + oru::info::Writer::quote(clone) +
                              ", \"result\": " + oru::info::Writer::quote(sel->result) + "}");
    else
      w.raw(r.dispatcher, clone + " -> " + sel->result);
  }
  w.end();
}
