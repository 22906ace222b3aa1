// Meeting file permissions as the user nobody; the tests run as root.
#pragma once

#include <sys/fsuid.h>
#include <sys/types.h>

namespace varnello::testing {

inline constexpr uid_t NOBODY = 65534;  // and its group, nogroup

// While alive, this thread meets file permissions as nobody and nogroup
// (the file-system ids drop root's override of them). Children it starts
// are not affected: exec gives them back the effective ids.
class AsNobody {
 public:
  AsNobody() {
    setfsuid(NOBODY);
    setfsgid(NOBODY);
  }
  ~AsNobody() {
    setfsgid(0);
    setfsuid(0);
  }
  AsNobody(const AsNobody&) = delete;
  AsNobody& operator=(const AsNobody&) = delete;
};

}  // namespace varnello::testing
