// The udev rule that lets the user at the seat open the devices without
// root must grant exactly the rows a search opens: a row it misses needs
// root, one it adds opens a device the loader never uses to every user.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "hiddevice/known_devices.h"

namespace {

TEST(UdevRule, GrantsExactlyTheDevicesASearchOpens) {
  std::ifstream rules(KL_UDEV_RULES);
  ASSERT_TRUE(rules) << KL_UDEV_RULES;
  // sysfs spells the IDs in lower case, and udev compares them as text.
  // (No std::regex: GCC 12 warns inside it under the sanitizers.)
  std::set<std::string> granted;
  for (std::string line; std::getline(rules, line);) {
    char vendor[5] = {}, product[5] = {};
    int end = 0;
    if (std::sscanf(line.c_str(),
                    "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"%4[0-9a-f]\", ATTRS{idProduct}==\"%4[0-9a-f]\", "
                    "TAG+=\"uaccess\"%n",
                    vendor, product, &end) == 2 &&
        end > 0 && std::string(vendor).size() == 4 && std::string(product).size() == 4) {
      granted.insert(std::string(vendor) + ":" + product);
    }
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
