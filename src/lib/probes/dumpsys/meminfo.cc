#include "lib/probes/dumpsys/meminfo.h"

#include "base/numbers.h"
#include "lib/probes/dumpsys/tokenizer.h"

namespace quenmar::lib::probes::dumpsys {
namespace {

// Where a name's value goes: an index of kMetrics, or one of the two names
// that "Death" and "OpenSSL" make with the other's second word. Those two
// are no column; their values are checked like any other and dropped.
enum Slot : int {
  kNone = -1,
  kActivities = 0,
  kAppContexts,
  kAssetManagers,
  kAssets,
  kDeathRecipients,
  kOpenSSLSockets,
  kViewRootImpl,
  kViews,
  kMallocSize,
  kMemoryUsed,
  kPagecacheOverflow,
  kDeathSockets,
  kOpenSSLRecipients,
};

Slot NamedSlot(std::string_view token) {
  if (token == "MEMORY_USED") return kMemoryUsed;
  if (token == "PAGECACHE_OVERFLOW") return kPagecacheOverflow;
  if (token == "MALLOC_SIZE") return kMallocSize;
  if (token == "Views") return kViews;
  if (token == "ViewRootImpl") return kViewRootImpl;
  if (token == "AppContexts") return kAppContexts;
  if (token == "Activities") return kActivities;
  if (token == "Assets") return kAssets;
  if (token == "AssetManagers") return kAssetManagers;
  return kNone;
}

}  // namespace

base::Result<MeminfoValues> ParseMeminfo(std::string_view output) {
  MeminfoValues result;
  // A name always points two tokens ahead, so three places are enough to
  // remember which token carries which name.
  Slot position[3] = {kNone, kNone, kNone};
  enum { kNoPending, kDeath, kOpenSSL } nextTest = kNoPending;
  bool nextTesttoVerify = false;

  Tokenizer tokenizer(output);
  std::string_view token;
  for (std::size_t cpt = 0;; ++cpt) {
    const bool more = tokenizer.Next(token);
    Slot& ahead = position[(cpt + 2) % 3];
    if (const Slot slot = NamedSlot(token); slot != kNone) ahead = slot;
    if (token == "Death" || token == "OpenSSL") {
      nextTest = token == "Death" ? kDeath : kOpenSSL;
      nextTesttoVerify = true;
    }
    if (nextTesttoVerify && (token == "Recipients" || token == "Sockets")) {
      const bool recipients = token == "Recipients";
      if (nextTest == kDeath) {
        ahead = recipients ? kDeathRecipients : kDeathSockets;
      } else {
        ahead = recipients ? kOpenSSLRecipients : kOpenSSLSockets;
      }
      nextTesttoVerify = false;
    }
    Slot& here = position[cpt % 3];
    if (here != kNone) {
      auto value = base::Atoi(token);
      if (!value) return base::Failf("could not parse metric {}: {}", token, value.error().message());
      if (here < static_cast<int>(kMetrics.size())) result.values[here] = *value;
      here = kNone;
    }
    if (!more) break;
  }
  return result;
}

}  // namespace quenmar::lib::probes::dumpsys
