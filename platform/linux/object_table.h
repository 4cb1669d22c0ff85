// Every handle this face gives out (kernel objects, windows, notification
// registrations, device information sets, preparsed HID data) names a slot
// of this table, which keeps its object alive. Each call looks its handle
// up and holds the object while it works, so a handle closed by another
// thread meanwhile never leaves it with a dangling pointer, and a value
// that is no live handle is refused instead of being followed. A slot's
// handle carries the slot's generation, so a closed handle stays refused
// after its slot was given to a new object.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/linux/spin_lock.h"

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
// Takes the object out of the table if one of its kinds is `kind`; it ends
// when its last user lets go.
std::shared_ptr<Object> UnregisterObject(const void* handle, unsigned kind);

// The table itself, here so that a lookup, which every transfer and wait
// makes several times, compiles into its caller.
namespace object_table {

// A handle's value: its slot's generation above the slot's number plus one,
// shifted past two zero bits as the system's handles are. It is never null
// and never INVALID_HANDLE_VALUE. A process holds far fewer objects than
// 2^32 (most hold a descriptor), and a slot is given out 2^30 times before
// its handles repeat.
static_assert(sizeof(std::uintptr_t) == 8, "handles hold a 32-bit slot number and a generation");
constexpr unsigned kSlotBits = 32;
constexpr std::uintptr_t kSlotMask = (std::uintptr_t{1} << kSlotBits) - 1;
constexpr std::uintptr_t kGenerationMask = ~std::uintptr_t{0} >> (kSlotBits + 2);

struct Slot {
  std::shared_ptr<Object> object;
  // The object's Kinds(), read once: every lookup checks them.
  unsigned kinds = 0;
  std::uintptr_t generation = 0;
};

struct Table {
  SpinLock lock;
  std::vector<Slot> slots;
  std::vector<std::size_t> unused;
};

// Never destroyed: threads that outlive main may still close handles. Made
// before the program starts, so that a lookup checks no guard.
union NeverDestroyed {
  constexpr NeverDestroyed() : table() {}
  ~NeverDestroyed() {}
  Table table;
};
inline constinit NeverDestroyed g_objects;

inline void* HandleOf(std::size_t index, std::uintptr_t generation) {
  return reinterpret_cast<void*>((generation << kSlotBits | (index + 1)) << 2);
}

// The slot a handle names while an object of one of `kinds` lives there,
// else null. With the table's lock held.
inline Slot* SlotOf(Table& table, const void* handle, unsigned kinds) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  // Slot number 0 wraps past the table's size.
  const std::uintptr_t index = ((value >> 2) & kSlotMask) - 1;
  if ((value & 3) != 0 || index >= table.slots.size()) return nullptr;
  Slot& slot = table.slots[index];
  if ((slot.kinds & kinds) == 0 || (slot.generation & kGenerationMask) != value >> (kSlotBits + 2)) return nullptr;
  return &slot;
}

}  // namespace object_table

// The live object behind a handle if one of its kinds is `kind`, else null.
inline std::shared_ptr<Object> FindObject(const void* handle, unsigned kind) {
  object_table::Table& table = object_table::g_objects.table;
  std::lock_guard guard(table.lock);
  const object_table::Slot* slot = object_table::SlotOf(table, handle, kind);
  return slot == nullptr ? nullptr : slot->object;
}

// The live object behind a handle if it is of type T, else null.
template <typename T>
std::shared_ptr<T> Find(const void* handle) {
  return std::static_pointer_cast<T>(FindObject(handle, T::kKind));
}

// Removes the handle only when it names an object of type T.
template <typename T>
std::shared_ptr<T> Unregister(const void* handle) {
  return std::static_pointer_cast<T>(UnregisterObject(handle, T::kKind));
}

}  // namespace platform::linux_face
