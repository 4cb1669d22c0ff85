// Every handle this face gives out (kernel objects, windows, notification
// registrations, device information sets, preparsed HID data) is the
// address of an object kept alive by this table. Each call looks its handle
// up and holds the object while it works, so a handle closed by another
// thread meanwhile never leaves it with a dangling pointer, and a value
// that is no live handle is refused instead of being followed.
#pragma once

#include <memory>

namespace platform::linux_face {

class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();
};

// Adds the object and returns its handle value.
void* RegisterObject(std::shared_ptr<Object> object);
// Takes the object out of the table if `matches` accepts it; it ends when
// its last user lets go.
std::shared_ptr<Object> UnregisterObject(const void* handle, bool (*matches)(const Object&));
std::shared_ptr<Object> FindObject(const void* handle);

// The live object behind a handle if it is of type T, else null.
template <typename T>
std::shared_ptr<T> Find(const void* handle) {
  return std::dynamic_pointer_cast<T>(FindObject(handle));
}

// Removes the handle only when it names an object of type T.
template <typename T>
std::shared_ptr<T> Unregister(const void* handle) {
  return std::dynamic_pointer_cast<T>(UnregisterObject(
      handle, [](const Object& object) { return dynamic_cast<const T*>(&object) != nullptr; }));
}

}  // namespace platform::linux_face
