// Every handle this face gives out (kernel objects, windows, notification
// registrations, device information sets, preparsed HID data) is the
// address of an object kept alive by this table. Each call looks its handle
// up and holds the object while it works, so a handle closed by another
// thread meanwhile never leaves it with a dangling pointer, and a value
// that is no live handle is refused instead of being followed.
#pragma once

#include <memory>
#include <utility>

namespace platform::linux_face {

// One bit for each class that a handle is looked up as. Handles are looked
// up on every transfer and wait, so the type is checked by these bits rather
// than by a dynamic cast.
enum ObjectKind : unsigned {
  kKernelObjectKind = 1u << 0,
  kWaitableKind = 1u << 1,
  kEventKind = 1u << 2,
  kTimerKind = 1u << 3,
  kDeviceKind = 1u << 4,
  kFileKind = 1u << 5,
  kWindowKind = 1u << 6,
  kNotificationKind = 1u << 7,
  kDeviceInfoSetKind = 1u << 8,
  kPreparsedDataKind = 1u << 9,
};

class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();
  // The bits of the object's class and of every class it derives from; each
  // class that handles are looked up as names its own bit as kKind.
  virtual unsigned Kinds() const = 0;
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
  std::shared_ptr<Object> object = FindObject(handle);
  if (!object || (object->Kinds() & T::kKind) == 0) return nullptr;
  return std::static_pointer_cast<T>(std::move(object));
}

// Removes the handle only when it names an object of type T.
template <typename T>
std::shared_ptr<T> Unregister(const void* handle) {
  return std::static_pointer_cast<T>(
      UnregisterObject(handle, [](const Object& object) { return (object.Kinds() & T::kKind) != 0; }));
}

}  // namespace platform::linux_face
