// Dispatch: the level word 0 reaches, the variant each entry point takes against its generic one
// and the feature that decided it, the processor-code start-up checks, and every dispatcher's row.
#include <string>
#include <string_view>

#include "cpu/cpu_features.h"
#include "cpu/dispatch_registry.h"
#include "cpu/isa_levels.h"
#include "info.h"

namespace {

namespace d = oru::dispatch;
using W = oru::info::Writer;

// The ladder of instruction-set levels the variant masks are made of, lowest first.
struct Level {
  const char *name;
  uint64_t mask;
  bool ladder; // a step of the summary's ladder (MOVBE is a side branch above SSSE3)
};
// summary keeps the last reached step and the first unreached one, so the order here decides both.
constexpr Level kLevels[] = {
    {"SSE", ORU_LEVEL_SSE, true},           {"SSE2", ORU_LEVEL_SSE2, true},     {"SSE3", ORU_LEVEL_SSE3, true},
    {"SSSE3", ORU_LEVEL_SSSE3, true},       {"SSE4.1", ORU_LEVEL_SSE41, true},  {"SSSE3+MOVBE", ORU_LEVEL_MOVBE, false},
    {"SSE4.2", ORU_LEVEL_SSE42, true},      {"AVX", ORU_LEVEL_AVX, true},       {"AVX+F16C", ORU_LEVEL_AVX_F16C, true},
    {"AVX2", ORU_LEVEL_AVX2, true},         {"AVX-512", ORU_LEVEL_AVX512, true},
};

// The match is exact: a mask equal to none of the levels reads "unnamed", even if it contains one
// of them.
const char *level_name(uint64_t mask) {
  if (mask == 0) return "generic";
  for (const Level &l : kLevels)
    if (l.mask == mask) return l.name;
  return "unnamed";
}

// Names of the features whose bits are in mask, in feature-index order.
std::vector<std::string> feature_names(uint64_t mask) {
  std::vector<std::string> out;
  for (unsigned i = 1; i < oru::cpu::kFeatureCount; ++i) {
    const int b = __liboru_get_feature_bitpos(i);
    // A position outside 0 to 63 is not a bit of this word, and shifting by it would be undefined.
    if (b >= 0 && b < 64 && ((mask >> b) & 1)) out.push_back(__liboru_get_feature_name(i));
  }
  return out;
}

std::string json_list(const std::vector<std::string> &v) {
  std::string s = "[";
  for (const std::string &x : v) s += (s.size() > 1 ? ", " : "") + W::quote(x);
  return s + "]";
}

// "AVX2 (disabled) FMA": the missing features, each marked when ZYREL_ISA_DISABLE took it away.
std::string missing_text(uint64_t missing, uint64_t undisabled) {
  // Here undisabled holds only the bits the variable removed. With missing 0b110 and undisabled
  // 0b010, the feature at bit 1 is listed first with the mark and the one at bit 2 follows without
  // it.
  std::string s;
  for (const std::string &n : feature_names(missing & undisabled)) s += (s.empty() ? "" : " ") + n + " (disabled)";
  for (const std::string &n : feature_names(missing & ~undisabled)) s += (s.empty() ? "" : " ") + n;
  return s;
}

// The entry points programs call, each with the dispatcher that decides its variant.
struct Entry {
  const char *name;
  const char *dispatcher;
};
// Only the dispatcher is looked up in the table; name is just the printed key, which is why a
// pattern such as _MATMUL_r8_* works.
constexpr Entry kEntries[] = {
    {"_zyrel_fast_memcpy", "__zyrel_get_fast_memcpy_impl"},
    {"_zyrel_fast_memmove", "__zyrel_get_fast_memmove_impl"},
    {"_zyrel_fast_memset", "__zyrel_get_fast_memset_impl"},
    {"__liboru_nontemporal_store", "__liboru_get_nontemporal_store_func"},
    {"__mulq", "__mulq"},
    {"__divq", "__divq"},
    {"_MATMUL_r8_*", "_MATMUL_r8_n_n"},
    {"__zyrel_simd_reduction_final_array", "reduction_final_strided"},
};

// entry_points takes this row as the dispatcher's best variant, so the table has to list variants
// best first. Null means the dispatcher has no row.
const d::Row *first_row(std::string_view dispatcher) {
  for (size_t i = 0; i < d::row_count; ++i)
    if (dispatcher == d::rows[i].dispatcher) return &d::rows[i];
  return nullptr;
}

// A word that satisfies the masks up to SSE4.2 and none above gives reached SSE4.2 and next AVX.
// If no step is satisfied reached stays null, and with the whole ladder satisfied next does.
void summary(W &w, uint64_t word0, uint64_t undisabled) {
  const Level *reached = nullptr, *next = nullptr;
  for (const Level &l : kLevels) {
    if (!l.ladder) continue;
    if ((l.mask & ~word0) == 0)
      reached = &l;
    else if (!next)
      next = &l;
  }
  const uint64_t missing = next ? next->mask & ~word0 : 0;
  if (w.json()) {
    w.begin("dispatch_level");
    if (reached)
      w.str("level", reached->name);
    else
      w.null("level");
    w.str("word0", W::hex64(word0));
    if (next) {
      w.str("next", next->name);
      w.raw("next_missing", json_list(feature_names(missing)));
      w.raw("next_disabled", json_list(feature_names(missing & undisabled)));
    } else {
      w.null("next");
    }
    w.end();
    return;
  }
  std::string s = reached ? reached->name : "generic (below SSE)";
  if (next) s += std::string("; ") + next->name + " would need " + missing_text(missing, undisabled);
  w.str("dispatch level", s);
}

void entry_points(W &w, uint64_t word0, uint64_t undisabled) {
  w.begin("entry_points");
  for (const Entry &e : kEntries) {
    const d::Row *first = first_row(e.dispatcher), *sel = d::select(e.dispatcher, word0);
    if (!first || !sel) continue;
    // Rows of one dispatcher must be adjacent and include an 'A' row at or after the selected one,
    // because the walk stops on nothing else.
    const d::Row *generic = sel;
    while (generic->letter != 'A') ++generic;
    const d::Row *over = sel == first ? nullptr : sel - 1; // the nearest better variant, passed over
    // sel - 1 is still this dispatcher's row because sel is not its first. An over mask of 0b111
    // with word 0 at 0b011 leaves 0b100 missing.
    const uint64_t missing = over ? over->mask & ~word0 : 0;
    const std::string clone = std::string(".") + sel->letter;
    if (w.json()) {
      w.begin(e.name);
      w.str("dispatcher", e.dispatcher);
      w.str("clone", clone);
      w.str("level", level_name(sel->mask));
      w.str("result", sel->result);
      w.str("generic", generic->result);
      if (over) {
        w.str("passed_over", std::string(".") + over->letter);
        w.raw("missing", json_list(feature_names(missing)));
        w.raw("disabled", json_list(feature_names(missing & undisabled)));
      } else {
        // Without a passed-over variant the missing and disabled keys are left out, so a reader
        // has to test this one first.
        w.null("passed_over");
      }
      w.end();
      continue;
    }
    std::string s = std::string(sel->result) + " (" + clone + ", " + level_name(sel->mask) + ")";
    if (sel != generic) s += std::string(" instead of ") + generic->result;
    // With nothing better passed over, sel is the first row; if it is also the 'A' row, there was
    // no other choice.
    if (!over)
      s += sel == generic ? "; the only variant" : "; the best variant";
    else
      s += std::string("; not .") + over->letter + " (" + level_name(over->mask) + "): lacks " +
           missing_text(missing, undisabled);
    w.str(e.name, s);
  }
  w.end();
}

// The processor-code start-up checks: which accept this processor (their generic clone reports
// and ends the program; the plain __zyrel_proc_init's returns).
void start_up_checks(W &w, uint64_t word0) {
  std::vector<std::string> accepted, refused;
  for (size_t i = 0; i < d::row_count; ++i) {
    const std::string_view name = d::rows[i].dispatcher;
    // Repeats are found by looking at the previous row only, so a dispatcher's rows must stay
    // together or it would be counted twice.
    if (i > 0 && name == d::rows[i - 1].dispatcher) continue;
    // rfind with position 0 can match only at the start, so this is a prefix test that also takes
    // longer names.
    if (name.rfind("__zyrel_proc_init", 0) != 0 && name.rfind("__zyrel_new_proc_init", 0) != 0) continue;
    const std::string_view result = d::select(name, word0)->result;
    (result.rfind("__bad_processor", 0) == 0 ? refused : accepted).emplace_back(name);
  }
  if (w.json()) {
    w.begin("start_up_checks");
    w.raw("accepted", json_list(accepted));
    w.raw("refused", json_list(refused));
    w.end();
    return;
  }
  // Three accepted and one refused read "3 of 4 processor-code checks accept this processor;
  // refused:" and then the name.
  std::string s = std::to_string(accepted.size()) + " of " + std::to_string(accepted.size() + refused.size()) +
                  " processor-code checks accept this processor";
  if (!refused.empty()) {
    s += "; refused:";
    for (const std::string &r : refused) s += " " + r;
  }
  w.str("start-up checks", s);
}

} // namespace

void oru_info_dispatch(oru::info::Writer &w, oru::info::Context &ctx) {
  // The last argument is what detection finds without the variable minus what word 0 has, which
  // leaves the bits the variable took away: 0b1110 with word 0 at 0b0110 gives 0b1000.
  summary(w, ctx.word0_x, ctx.undisabled0 & ~ctx.word0_x);
  entry_points(w, ctx.word0_x, ctx.undisabled0 & ~ctx.word0_x);
  start_up_checks(w, ctx.word0_x);
  // JSON output goes on to the full table whatever verbose says.
  if (!w.json() && !ctx.verbose) {
    w.note("every dispatcher's variant: oru-info --verbose");
    return;
  }
  w.begin("dispatch");
  for (size_t i = 0; i < d::row_count; ++i) {
    const d::Row &r = d::rows[i];
    if (i > 0 && std::string_view(d::rows[i - 1].dispatcher) == r.dispatcher) continue;
    const d::Row *sel = d::select(r.dispatcher, ctx.word0_x);
    const std::string clone = std::string(".") + sel->letter;
    if (w.json())
      w.raw(r.dispatcher, "{\"clone\": " + W::quote(clone) + ", \"result\": " + W::quote(sel->result) + "}");
    else
      w.raw(r.dispatcher, clone + " -> " + sel->result);
  }
  w.end();
}
