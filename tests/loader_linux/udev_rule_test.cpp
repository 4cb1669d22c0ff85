// The udev rule that lets the user at the seat and the station's service
// (group plugdev) open the devices without root must grant exactly the rows
// a search opens, to both: a row it misses needs root, one it adds opens a
// device the loader never uses; a row without the group leaves the service,
// which has no seat, unable to open it.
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
  std::set<std::string> toSeat, toPlugdev;
  for (std::string line; std::getline(rules, line);) {
    char vendor[5] = {}, product[5] = {};
    int end = 0;
    if (std::sscanf(line.c_str(), "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"%4[0-9a-f]\", ATTRS{idProduct}==\"%4[0-9a-f]\"%n",
                    vendor, product, &end) != 2 ||
        end == 0 || std::string(vendor).size() != 4 || std::string(product).size() != 4) {
      continue;
    }
    const std::string ids = std::string(vendor) + ":" + product;
    const std::string rest = line.substr(end);
    if (rest.find(", TAG+=\"uaccess\"") != std::string::npos) toSeat.insert(ids);
    // Read and write for the group, none for others.
    if (rest.find(", GROUP=\"plugdev\"") != std::string::npos && rest.find(", MODE=\"0660\"") != std::string::npos) {
      toPlugdev.insert(ids);
    }
  }
  std::set<std::string> opened;
  for (const KnownDevice& known : kKnownDevices) {
    char ids[10];
    std::snprintf(ids, sizeof ids, "%04x:%04x", known.ids.vendorId, known.ids.productId);
    if (known.access) opened.insert(ids);
  }
  EXPECT_EQ(toSeat, opened);
  EXPECT_EQ(toPlugdev, opened);
}

}  // namespace
