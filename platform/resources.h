// Resource tables: each module (program or library) carries a table of
// resources compiled from its resource list (cmake/TolvarResources.cmake),
// looked up by type name and numeric id.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tolvar {

struct ResourceEntry {
  const char* type;
  uint32_t id;
  const unsigned char* data;
  uint32_t size;
};

struct ResourceTable {
  const ResourceEntry* entries;
  size_t count;
};

using ResourceBytes = std::span<const uint8_t>;

// Looks up (type, id) in a table; none when the table is null or lacks it.
std::optional<ResourceBytes> findResource(const ResourceTable* table, std::string_view type, uint32_t id);

// The table of the module the calling code is linked into.
const ResourceTable* ownResources();
std::optional<ResourceBytes> ownResource(std::string_view type, uint32_t id);

// Four 16-bit parts of a product or file version.
struct Version {
  uint16_t part[4] = {0, 0, 0, 0};
  uint32_t mostSignificant() const { return uint32_t(part[0]) << 16 | part[1]; }
  uint32_t leastSignificant() const { return uint32_t(part[2]) << 16 | part[3]; }
  bool operator==(const Version&) const = default;
};

// The VERSION 1 resource of a table, when present.
std::optional<Version> tableVersion(const ResourceTable* table);

}  // namespace tolvar

// Defined by the generated resource file of every module.
extern "C" const tolvar::ResourceTable* tolvar_own_resources();
