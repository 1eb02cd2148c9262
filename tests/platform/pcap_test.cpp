/*
 * Checks how the capture library is loaded at run time and how its devices are labelled and
 * sorted. Loading tries library names and yields either a table of functions, which the device
 * calls then take, or an error text for the user. The test of the system library skips itself
 * where loading fails; the labels and sorting are tested on hand-made devices.
 */
#include "platform/linux/pcap.hpp"

#include <gtest/gtest.h>

using namespace quorrix;

TEST(PcapLoading, MissingLibraryNamesThePackage) {
  auto api = load_wpcap_from({"libpcap-missing.so.7", "libpcap-missing.so.9"});
  ASSERT_FALSE(api);
  const std::string& text = api.error();
  EXPECT_EQ(text.rfind("Failed to load libpcap-missing.so.7 or libpcap-missing.so.9. ", 0), 0u) << text;
  EXPECT_NE(text.find("libpcap0.8"), std::string::npos);
  EXPECT_NE(text.find("libpcap is not installed"), std::string::npos);
  // Capture is allowed through the helper's group, never by a capability on this program.
  EXPECT_EQ(text.find("setcap"), std::string::npos);
  EXPECT_NE(text.find("\nError: libpcap-missing.so.7: "), std::string::npos);
  EXPECT_NE(text.find("; libpcap-missing.so.9: "), std::string::npos);
}

TEST(PcapLoading, LibraryWithoutTheFunctionsIsRefusedByName) {
  // A real library without pcap functions: it opens, and the error names the function that was not
  // found.
  auto api = load_wpcap_from({"libz.so.1"});
  ASSERT_FALSE(api);
  EXPECT_EQ(api.error().rfind("pcap_findalldevs: ", 0), 0u) << api.error();
}

TEST(PcapLoading, SystemLibraryLoadsAndListsDevices) {
  auto api = load_wpcap();
  if (!api) GTEST_SKIP() << "libpcap is not installed here: " << api.error();
  EXPECT_NE(api->open_offline, nullptr);
  auto devices = find_all_devices(*api);
  ASSERT_TRUE(devices) << devices.error();
  EXPECT_FALSE(devices->empty());
  // The explicit length keeps the NUL; without it the name would be cut to lo, a real device.
  // Position 2 counts from zero.
  EXPECT_FALSE(open_live(*api, std::string("lo\0x", 4)));
  EXPECT_EQ(open_live(*api, std::string("lo\0x", 4)).error(), "Invalid device name: NUL byte at position 2");
}

TEST(CaptureDevices, LabelsAndVirtualAdapters) {
  struct Case {
    CaptureDevice device;
    std::string label;
    bool is_virtual;
  } cases[] = {
      {{"eth0", "", true, false}, "eth0", false},
      {{"lo", "", true, true}, "lo", true},
      {{"\\Device\\NPF_Loopback", "Adapter", true, false}, "Adapter", true},
      {{"eth1", "Intel Ethernet", true, false}, "Intel Ethernet", false},
      {{"tap0", "", true, false}, "tap0", true},
      {{"x", "TAP-Windows Adapter V9", true, false}, "TAP-Windows Adapter V9", true},
      {{"x", "Wintun Userspace Tunnel", true, false}, "Wintun Userspace Tunnel", true},
      {{"x", "WireGuard Tunnel", true, false}, "WireGuard Tunnel", true},
      {{"x", "LOOPBACK pseudo", true, false}, "LOOPBACK pseudo", true},
  };
  std::vector<CaptureDevice> all;
  for (const auto& c : cases) {
    // The label is the description, or the name when that is empty.
    EXPECT_EQ(device_label(c.device), c.label);
    EXPECT_EQ(is_virtual_adapter(c.device), c.is_virtual) << c.label;
    all.push_back(c.device);
  }
  // Has no addresses, so it must drop out of the count below.
  all.push_back({"any", "", false, false});
  EXPECT_EQ(devices_with_addresses(all).size(), std::size(cases));
  // All nine cases except eth0 and eth1.
  EXPECT_EQ(virtual_devices(all).size(), 7u);
  EXPECT_EQ(physical_devices(all).front().name, "eth0");
}
