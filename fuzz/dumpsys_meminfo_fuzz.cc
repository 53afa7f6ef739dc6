// "dumpsys meminfo" output is read at every tick from a file a device tool
// wrote. The tokenizer must cut any text into in-bounds, ordered tokens
// and the counter extraction must never misbehave; the values of a
// well-formed output must come back exactly.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "lib/probes/dumpsys/meminfo.h"
#include "lib/probes/dumpsys/tokenizer.h"

namespace {

namespace dumpsys = quenmar::lib::probes::dumpsys;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void CheckTokens(std::string_view text) {
  dumpsys::Tokenizer tokenizer(text);
  std::string_view token;
  const char* end_of_last = text.data();
  std::size_t count = 0;
  while (tokenizer.Next(token)) {
    FUZZ_CHECK(!token.empty());
    FUZZ_CHECK(token.data() >= end_of_last);
    FUZZ_CHECK(token.data() + token.size() <= text.data() + text.size());
    const char first = token.front();
    if (first != '"' && first != '\'' && first != '`') {
      for (const char c : token) FUZZ_CHECK(!IsSpace(c));
      FUZZ_CHECK(!token.starts_with("//") && !token.starts_with("/*"));
    }
    end_of_last = token.data() + token.size();
    FUZZ_CHECK(++count <= text.size());
  }
  FUZZ_CHECK(token.empty());
  FUZZ_CHECK(!tokenizer.Next(token) && token.empty());
}

// The input repeated up to 256 KiB, the size of a large real report: a
// linear scan of it takes a millisecond, while a step that is quadratic in
// the input (recounting from the start at every fault, say) takes seconds
// to minutes on inputs the fuzzer grows easily (thousands of unclosed
// quotes), so the fuzzer's -timeout turns it into a finding. At most a few
// faults are written to standard error, however many there are.
void CheckLargeText(std::string_view text) {
  if (text.empty()) return;
  constexpr std::size_t kLarge = 256 * 1024;
  std::string large;
  large.reserve(kLarge + text.size());
  while (large.size() < kLarge) large.append(text);
  dumpsys::Tokenizer tokenizer(large);
  std::string_view token;
  while (tokenizer.Next(token)) {
  }
  (void)dumpsys::ParseMeminfo(large);
}

// An output with the layout of a recent Android release, with the values
// taken from the input.
void CheckWellFormed(quenmar::fuzz::Input& in) {
  std::int64_t v[dumpsys::kMetrics.size()];
  for (auto& value : v) value = static_cast<std::int64_t>(in.Number() >> 1);
  const std::string text = fmt::format(
      "** MEMINFO in pid 4242 [com.example.app] **\n"
      "                   Pss  Private  Private  SwapPss      Rss     Heap     Heap     Heap\n"
      "  Native Heap    12K  3.5 MB\n"
      " Objects\n"
      "               Views:  {:>6}         ViewRootImpl:  {:>6}\n"
      "         AppContexts:  {:>6}           Activities:  {:>6}\n"
      "              Assets:  {:>6}        AssetManagers:  {:>6}\n"
      "       Local Binders:      33        Proxy Binders:      41\n"
      "       Parcel memory:      11         Parcel count:      46\n"
      "    Death Recipients:  {:>6}      OpenSSL Sockets:  {:>6}\n"
      "            WebViews:       0\n"
      "\n"
      " SQL\n"
      "         MEMORY_USED:  {:>6}\n"
      "  PAGECACHE_OVERFLOW:  {:>6}          MALLOC_SIZE:  {:>6}\n"
      "\n"
      " DATABASES\n"
      "      pgsz     dbsz   Lookaside(b)          cache  Dbname\n",
      v[7], v[6], v[1], v[0], v[3], v[2], v[4], v[5], v[9], v[10], v[8]);
  auto parsed = dumpsys::ParseMeminfo(text);
  FUZZ_CHECK(parsed.has_value());
  for (std::size_t i = 0; i < dumpsys::kMetrics.size(); ++i) {
    FUZZ_CHECK(parsed->values[i].has_value() && *parsed->values[i] == v[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckTokens(text);
  (void)dumpsys::ParseMeminfo(text);
  CheckLargeText(text);
  quenmar::fuzz::Input in(data, size);
  CheckWellFormed(in);
  return 0;
}
