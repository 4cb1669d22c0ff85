/*
 * Registers objects under opaque handles and takes them out again, with one table and its lock
 * shared by all threads. Freed slots are reused, each time under a new generation number.
 */
#include "platform/linux/object_table.h"

namespace platform::linux_face {

using object_table::Slot;
using object_table::Table;

Object::~Object() = default;

void* RegisterObject(std::shared_ptr<Object> object) {
  const unsigned kinds = object->Kinds();
  Table& table = object_table::g_objects.table;
  std::lock_guard guard(table.lock);
  std::size_t index = table.slots.size();
  if (table.unused.empty()) {
    table.slots.emplace_back();
  } else {
    // The slot keeps the generation it was given when it was freed.
    index = table.unused.back();
    table.unused.pop_back();
  }
  Slot& slot = table.slots[index];
  slot.object = std::move(object);
  slot.kinds = kinds;
  return object_table::HandleOf(index, slot.generation);
}

std::shared_ptr<Object> UnregisterObject(const void* handle, unsigned kind) {
  Table& table = object_table::g_objects.table;
  std::lock_guard guard(table.lock);
  Slot* slot = object_table::SlotOf(table, handle, kind);
  if (slot == nullptr) return nullptr;
  // Moved out so that the table's reference is released by the caller, after the lock is dropped.
  std::shared_ptr<Object> object = std::move(slot->object);
  // An empty slot matches no kind until it holds an object again.
  slot->kinds = 0;
  ++slot->generation;
  table.unused.push_back(static_cast<std::size_t>(slot - table.slots.data()));
  return object;
}

}  // namespace platform::linux_face
