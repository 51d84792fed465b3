// Who made the processor and which one it is: vendor, family/model/stepping, brand, hypervisor,
// microcode. For people reading the report; the library itself only tells vendors apart.
#include <stdio.h>
#include <string.h>

#include <string>

#include "info.h"

namespace {

std::string regs_text(const uint32_t *regs, int n) {
  char s[48];
  memcpy(s, regs, 4 * n);
  return std::string(s, strnlen(s, 4 * n));
}

// The processor's own name (leaves 0x80000002 to 0x80000004), leading blanks dropped; empty
// when the extended leaves stop short of it.
std::string brand(const oru::info::Source &src) {
  uint32_t r[4], b[12];
  src.cpuid(0x80000000u, 0, r);
  if (r[0] < 0x80000004u || r[0] > 0x8000ffffu) return "";
  for (uint32_t i = 0; i < 3; ++i) src.cpuid(0x80000002u + i, 0, b + 4 * i);
  std::string s = regs_text(b, 12);
  s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
  return s;
}

// The first "microcode" line of /proc/cpuinfo, or empty.
std::string microcode() {
  FILE *f = fopen("/proc/cpuinfo", "re");
  if (!f) return "";
  std::string v;
  for (char line[512]; v.empty() && fgets(line, sizeof line, f);) {
    if (strncmp(line, "microcode", 9) != 0) continue;
    const char *colon = strchr(line, ':');
    if (!colon) continue;
    v = colon + 1;
    v.erase(0, v.find_first_not_of(" \t"));
    v.erase(v.find_last_not_of(" \t\n") + 1);
  }
  fclose(f);
  return v;
}

} // namespace

void oru_info_processor(oru::info::Writer &w, oru::info::Context &ctx) {
  uint32_t r0[4], r1[4];
  ctx.src.cpuid(0, 0, r0);
  ctx.src.cpuid(1, 0, r1);
  const uint32_t vendor[3] = {r0[1], r0[3], r0[2]}; // EBX, EDX, ECX spell it
  // Family and model as the processor manuals combine them: the extended family adds to a base
  // family of 15; the extended model supplies the high nibble for base families 6 and 15.
  const uint32_t base_family = (r1[0] >> 8) & 0xF, base_model = (r1[0] >> 4) & 0xF;
  const uint32_t family = base_family == 0xF ? base_family + ((r1[0] >> 20) & 0xFF) : base_family;
  const uint32_t model =
      base_family == 0x6 || base_family == 0xF ? base_model | ((r1[0] >> 16) & 0xF) << 4 : base_model;
  const uint32_t stepping = r1[0] & 0xF;
  // A hypervisor sets leaf 1 ECX[31] and names itself in leaf 0x40000000 (EBX, ECX, EDX).
  const bool hv = (r1[2] >> 31) & 1;
  std::string hv_name;
  if (hv) {
    uint32_t h[4];
    ctx.src.cpuid(0x40000000u, 0, h);
    hv_name = regs_text(h + 1, 3);
  }
  const std::string name = brand(ctx.src);
  const std::string ucode = ctx.replay ? "" : microcode();

  w.begin("processor");
  w.str("vendor", regs_text(vendor, 3));
  if (w.json()) {
    w.num("family", family);
    w.num("model", model);
    w.num("stepping", stepping);
  } else {
    char fms[96];
    snprintf(fms, sizeof fms, "0x%x / 0x%x / %u (family %u, model %u)", family, model, stepping, family, model);
    w.str("family/model/stepping", fms);
  }
  if (!name.empty())
    w.str("brand", name);
  else if (w.json())
    w.null("brand");
  else
    w.str("brand", "not reported");
  if (w.json()) {
    w.boolean("hypervisor_present", hv);
    if (hv)
      w.str("hypervisor", hv_name);
    else
      w.null("hypervisor");
  } else {
    w.str("hypervisor", !hv ? "none" : hv_name.empty() ? "present, unnamed" : hv_name);
  }
  if (!ucode.empty())
    w.str("microcode", ucode);
  else if (w.json())
    w.null("microcode");
  w.end();
}
