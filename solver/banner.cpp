// The banner: this layer's name with the versions of the libraries actually loaded.

#include <cholmod.h>
#include <link.h>
#include <metis.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sparse_solver.h"

namespace sparse_solver {
namespace {

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Finds the loaded shared object of the nested-dissection library.
int find_metis_object(dl_phdr_info* info, std::size_t, void* found) {
  const char* name = info->dlpi_name;
  if (name == nullptr || std::strncmp(base_name(name), "libmetis.so", 11) != 0) return 0;
  *static_cast<const char**>(found) = name;
  return 1;
}

// Version of the nested-dissection library actually loaded: its shared object's
// real file name ends in the full version (libmetis.so.5.1.0); the library has no
// version call of its own. The header's numbers stand in for a static build.
void metis_version(char* out, std::size_t size) {
  const char* path = nullptr;
  char resolved[PATH_MAX];
  if (dl_iterate_phdr(find_metis_object, &path) != 0 && realpath(path, resolved) != nullptr) {
    const char* suffix = std::strstr(base_name(resolved), ".so.");
    if (suffix != nullptr && suffix[4] != '\0' &&
        std::strspn(suffix + 4, "0123456789.") == std::strlen(suffix + 4)) {
      std::snprintf(out, size, "%.15s", suffix + 4);
      return;
    }
  }
  std::snprintf(out, size, "%d.%d.%d", METIS_VER_MAJOR, METIS_VER_MINOR, METIS_VER_SUBMINOR);
}

}  // namespace

void query_banner(char* buffer, std::int32_t length) {
  if (buffer == nullptr || length <= 0) return;
  int version[3];
  cholmod_version(version);
  char metis[32];
  metis_version(metis, sizeof metis);
  char text[160];
  const int written =
      std::snprintf(text, sizeof text, "Zentrolix sparse solver, CHOLMOD %d.%d.%d with METIS %s", version[0],
                    version[1], version[2], metis);
  const std::size_t banner_length = written < 0 ? 0 : std::min<std::size_t>(written, sizeof text - 1);
  const std::size_t copied = std::min<std::size_t>(banner_length, static_cast<std::size_t>(length));
  std::memcpy(buffer, text, copied);
  std::memset(buffer + copied, ' ', static_cast<std::size_t>(length) - copied);
}

}  // namespace sparse_solver
