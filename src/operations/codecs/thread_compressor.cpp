#include "operations/codecs/thread_compressor.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace sheafly {
namespace {

constexpr int FIRST_BEST_LEVEL = 10;  // libdeflate's near-optimal parser and its large tables

using Compressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;

}  // namespace

libdeflate_compressor* thread_compressor(int level) {
  thread_local std::vector<std::pair<int, Compressor>> kept;
  for (auto& [kept_level, compressor] : kept)
    if (kept_level == level) return compressor.get();
  if (level >= FIRST_BEST_LEVEL)  // the one kept goes before the new one is made
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [](const auto& entry) { return entry.first >= FIRST_BEST_LEVEL; }),
               kept.end());
  Compressor made(libdeflate_alloc_compressor(level), libdeflate_free_compressor);
  if (!made) return nullptr;
  kept.emplace_back(level, std::move(made));
  return kept.back().second.get();
}

}  // namespace sheafly
