// Each test starts from the state the module has at load: no handle, zero buffers, no board.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "device/usb_in_out.h"
#include "tests/native/fake_kernel32.h"

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { BackToLoadState(); }

  void TearDown() override {
    // Hand every handle still open back through the module, so that it forgets them too.
    for (kernel32::Handle h = 4; h <= 4 * 256; h += 4) {
      if (fake_kernel32::IsOpen(h)) USB_In_Out::CloseDevice(h);
    }
    BackToLoadState();
  }

  static void BackToLoadState() {
    std::memset(USB_In_Out::RequestBuffer, 0, 3);
    std::memset(USB_In_Out::ResponseBuffer, 0, 3);
    USB_In_Out::CurrentHandle = 0;
    fake_kernel32::Reset();
  }

  // The request bytes of every DeviceIoControl from call `from` on.
  static std::vector<std::vector<int>> Requests(size_t from = 0) {
    std::vector<std::vector<int>> out;
    for (const auto& c : fake_kernel32::CallsOf(fake_kernel32::CallKind::DeviceIoControl, from)) {
      out.push_back({c.request[0], c.request[1], c.request[2]});
    }
    return out;
  }
};
