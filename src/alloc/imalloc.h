// The small-block pool allocator's state, shared by its unit and its tests.
#pragma once
#include <stdint.h>

#include "oru_export.h"

extern "C" {

// One pool: a slab of capacity slots of block_size bytes, claimed in order (a batch at a time by
// each thread) and reusable as a whole once every slot was claimed and came back (then it is
// retired: base = 0). next_index counts the slots claimed, freed the slots back in the slab; the
// slots a thread freed and keeps for its own next requests are counted in neither.
struct oru_pool_desc {
  oru_pool_desc *next; // older descriptor
  char *base;          // the slab while active, 0 while retired
  char *saved_base;    // the slab while retired
  char *last_slot;     // base + (capacity - 1) * block_size
  uint64_t block_size; // for calloc pools count * size
  int32_t capacity;
  int32_t next_index;
  int32_t freed;
  int32_t zeroed; // 1 for a calloc pool
  uint32_t lock;
  uint32_t pad;
};
static_assert(sizeof(oru_pool_desc) == 64);

constexpr int kPoolSizes = 50;
constexpr int32_t kPoolBatch = 32;      // slots one claim hands a thread
constexpr int32_t kPoolListLimit = 512; // slots a thread keeps on its list per pool before they go back

ORU_PRIVATE extern uint32_t _i_pool_cr_sec;
ORU_PRIVATE extern uint64_t Array_size[kPoolSizes];
ORU_PRIVATE extern uint64_t Array_size_calloc[kPoolSizes];
ORU_PRIVATE extern oru_pool_desc work_pool[kPoolSizes];
ORU_PRIVATE extern int32_t last_pool_num;
ORU_PRIVATE extern oru_pool_desc *headerP;
}
