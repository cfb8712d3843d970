/*
 * Finds a module's embedded resources by scanning its table from the start, so the first matching
 * entry wins, and decodes a version from one entry's raw bytes.
 */
#include "platform/resources.h"

#include <cstring>

namespace tolvar {

std::optional<ResourceBytes> findResource(const ResourceTable* table, std::string_view type, uint32_t id) {
  if (!table) return std::nullopt;
  for (size_t i = 0; i < table->count; ++i) {
    const ResourceEntry& e = table->entries[i];
    if (e.id == id && type == e.type) return ResourceBytes(e.data, e.size);
  }
  return std::nullopt;
}

const ResourceTable* ownResources() { return tolvar_own_resources(); }

std::optional<ResourceBytes> ownResource(std::string_view type, uint32_t id) {
  return findResource(ownResources(), type, id);
}

std::optional<Version> tableVersion(const ResourceTable* table) {
  auto bytes = findResource(table, "VERSION", 1);
  if (!bytes || bytes->size() < 8) return std::nullopt;
  Version v;
  // Each part is stored low byte first: 34 12 gives 0x1234. The size check above covers all eight
  // bytes read.
  for (int i = 0; i < 4; ++i) v.part[i] = uint16_t((*bytes)[2 * i] | (*bytes)[2 * i + 1] << 8);
  return v;
}

}  // namespace tolvar
