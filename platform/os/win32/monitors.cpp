/*
 * Describes the attached monitors and offers two size queries for placing windows. QueryMonitors
 * collects the handles first, then joins three sources by GDI device name: monitor info for
 * position, display settings for modes, and the display configuration for friendly names. A
 * monitor whose basic info cannot be read is left out, while other failed queries just leave their
 * fields as they were.
 */
#include "platform/os/monitors.h"

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include <windows.h>
// windows.h first: the headers below build on its types.
#include <shellscalingapi.h>

#include <algorithm>
#include <map>
#include <string>

namespace larkmoor::os {

namespace {

BOOL CALLBACK CollectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
  // TRUE keeps the enumeration going; FALSE would end it after the first monitor.
  return TRUE;
}

// GDI device name ("\\.\DISPLAY1") to the monitor's friendly name, from the active display
// paths; the first path of a device wins. Empty when the configuration cannot be read.
std::map<std::wstring, std::wstring> FriendlyNames() {
  std::map<std::wstring, std::wstring> names;
  UINT32 path_count = 0;
  UINT32 mode_count = 0;
  if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count) !=
      ERROR_SUCCESS) {
    return names;
  }
  std::vector<DISPLAYCONFIG_PATH_INFO> paths(path_count);
  std::vector<DISPLAYCONFIG_MODE_INFO> modes(mode_count);
  // The configuration can change after the sizes were asked for. If it has outgrown the buffers,
  // the query fails and the monitors simply go unnamed.
  if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count,
                         modes.data(), nullptr) != ERROR_SUCCESS) {
    return names;
  }
  // The query writes back how many paths it filled, which may be fewer than were allocated; the
  // rest must not be read.
  paths.resize(path_count);
  for (const DISPLAYCONFIG_PATH_INFO& path : paths) {
    // A path links a source, which carries the GDI name, to a target, which carries the monitor's
    // name. Each request is identified by its header, so type, size, adapter and id must be set
    // before the call.
    DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
    source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    source.header.size = sizeof(source);
    source.header.adapterId = path.sourceInfo.adapterId;
    source.header.id = path.sourceInfo.id;
    DISPLAYCONFIG_TARGET_DEVICE_NAME target{};
    target.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
    target.header.size = sizeof(target);
    target.header.adapterId = path.targetInfo.adapterId;
    target.header.id = path.targetInfo.id;
    if (DisplayConfigGetDeviceInfo(&source.header) != ERROR_SUCCESS ||
        DisplayConfigGetDeviceInfo(&target.header) != ERROR_SUCCESS ||
        target.monitorFriendlyDeviceName[0] == L'\0') {
      continue;
    }
    names.emplace(source.viewGdiDeviceName, target.monitorFriendlyDeviceName);
  }
  return names;
}

// Converts in two passes, first measuring and then writing. The explicit length leaves the
// terminator out of both, so one UTF-16 unit such as U+00DC gives exactly 2 bytes. Empty text
// measures as 0 and returns an empty string.
std::string Utf8(const std::wstring& text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string result(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                      length, nullptr, nullptr);
  return result;
}

// Lists the 32-bit resolutions of a device, largest width first and then largest height: 1920 x
// 1200, 1920 x 1080, 1280 x 1024.
std::vector<DisplaySize> ModeSizes(const wchar_t* device) {
  std::vector<DisplaySize> sizes;
  DEVMODEW mode{};
  mode.dmSize = sizeof(mode);
  for (DWORD index = 0; EnumDisplaySettingsW(device, index, &mode); ++index) {
    if (mode.dmBitsPerPel != 32) continue;
    const DisplaySize size{static_cast<int32_t>(mode.dmPelsWidth),
                           static_cast<int32_t>(mode.dmPelsHeight)};
    // The same resolution is listed once per refresh rate, so repeats are dropped.
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
  }
  std::sort(sizes.begin(), sizes.end(), [](const DisplaySize& a, const DisplaySize& b) {
    return a.width != b.width ? a.width > b.width : a.height > b.height;
  });
  return sizes;
}

}  // namespace

std::vector<Monitor> QueryMonitors() {
  std::vector<HMONITOR> handles;
  EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&handles));
  const std::map<std::wstring, std::wstring> names = FriendlyNames();
  std::vector<Monitor> monitors;
  for (HMONITOR handle : handles) {
    MONITORINFOEXW info{};
    // The size of the extended structure is what tells Windows to fill in szDevice, the key for
    // every lookup below.
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(handle, &info)) continue;
    Monitor monitor;
    monitor.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
    // A first value from the desktop rectangle, replaced below by the current mode's pixel count
    // when that can be read.
    monitor.size = {static_cast<int32_t>(info.rcMonitor.right - info.rcMonitor.left),
                    static_cast<int32_t>(info.rcMonitor.bottom - info.rcMonitor.top)};
    monitor.work_area = {static_cast<int32_t>(info.rcWork.left),
                         static_cast<int32_t>(info.rcWork.top),
                         static_cast<int32_t>(info.rcWork.right),
                         static_cast<int32_t>(info.rcWork.bottom)};
    DEVMODEW current{};
    current.dmSize = sizeof(current);
    if (EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &current)) {
      monitor.size = {static_cast<int32_t>(current.dmPelsWidth),
                      static_cast<int32_t>(current.dmPelsHeight)};
      // 0 and 1 stand for the hardware's default rate.
      if (current.dmDisplayFrequency >= 2) {
        monitor.refresh_rate = static_cast<int32_t>(current.dmDisplayFrequency);
      }
    }
    monitor.display_modes = ModeSizes(info.szDevice);
    UINT dpi_x = 0;
    UINT dpi_y = 0;
    if (GetDpiForMonitor(handle, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y) == S_OK) {
      monitor.dpi = static_cast<int32_t>(dpi_x);
    }
    if (auto name = names.find(info.szDevice); name != names.end()) {
      monitor.name = Utf8(name->second);
    }
    monitors.push_back(std::move(monitor));
  }
  return monitors;
}

DisplaySize PrimaryScreenSize() {
  return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

// Gives the space that borders and title bar add to a client area at this DPI. An empty rectangle
// is grown outwards, so left and top turn negative: {-8, -31, 8, 8} would give 16 x 39. The style
// has no menu, so a window with one needs more height.
DisplaySize WindowFrameSize(int32_t dpi) {
  RECT rect{0, 0, 0, 0};
  if (!AdjustWindowRectExForDpi(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0, static_cast<UINT>(dpi))) {
    return {};
  }
  return {static_cast<int32_t>(rect.right - rect.left), static_cast<int32_t>(rect.bottom - rect.top)};
}

}  // namespace larkmoor::os
