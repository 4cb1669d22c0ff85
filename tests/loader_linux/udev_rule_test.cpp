// The udev rule that lets the user at the seat open the devices without
// root must grant exactly the rows a search opens: a row it misses needs
// root, one it adds opens a device the loader never uses to every user.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "hiddevice/known_devices.h"

namespace {

TEST(UdevRule, GrantsExactlyTheDevicesASearchOpens) {
  std::ifstream rules(KL_UDEV_RULES);
  ASSERT_TRUE(rules) << KL_UDEV_RULES;
  // sysfs spells the IDs in lower case, and udev compares them as text.
  const std::regex grant(
      R"re(ATTRS\{idVendor\}=="([0-9a-f]{4})", ATTRS\{idProduct\}=="([0-9a-f]{4})", TAG\+="uaccess")re");
  std::set<std::string> granted;
  for (std::string line; std::getline(rules, line);) {
    std::smatch ids;
    if (std::regex_search(line, ids, grant)) granted.insert(ids[1].str() + ":" + ids[2].str());
  }
  std::set<std::string> opened;
  for (const KnownDevice& known : kKnownDevices) {
    char ids[10];
    std::snprintf(ids, sizeof ids, "%04x:%04x", known.ids.vendorId, known.ids.productId);
    if (known.access) opened.insert(ids);
  }
  EXPECT_EQ(granted, opened);
}

}  // namespace
