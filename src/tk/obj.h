// Reference-counted handle for Tcl values.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnello::tk {

class Obj {
 public:
  Obj() = default;
  // Takes a reference of its own: fresh objects from Tcl_New* start at zero.
  explicit Obj(Tcl_Obj* obj) : obj_(obj) { if (obj_) Tcl_IncrRefCount(obj_); }
  Obj(std::string_view text) : Obj(Tcl_NewStringObj(text.data(), static_cast<int>(text.size()))) {}
  Obj(const std::string& text) : Obj(std::string_view(text)) {}
  Obj(const char* text) : Obj(std::string_view(text)) {}
  Obj(int value) : Obj(Tcl_NewIntObj(value)) {}
  Obj(long value) : Obj(Tcl_NewWideIntObj(value)) {}
  Obj(double value) : Obj(Tcl_NewDoubleObj(value)) {}

  Obj(const Obj& other) : Obj(other.obj_) {}
  Obj(Obj&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  Obj& operator=(Obj other) noexcept { std::swap(obj_, other.obj_); return *this; }
  ~Obj() { if (obj_) Tcl_DecrRefCount(obj_); }

  static Obj list(const std::vector<Obj>& items);
  static Obj list(std::initializer_list<Obj> items) { return list(std::vector<Obj>(items)); }

  Tcl_Obj* get() const { return obj_; }
  explicit operator bool() const { return obj_ != nullptr; }

  std::string str() const;
  // These throw TclError when the value does not read as asked.
  int to_int() const;
  double to_double() const;
  bool to_bool() const;
  std::vector<Obj> elements() const;

 private:
  Tcl_Obj* obj_ = nullptr;
};

}  // namespace varnello::tk
