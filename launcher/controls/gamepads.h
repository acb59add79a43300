// The gamepads the launcher keeps open while it runs (not while the game runs), the one that
// drives its menus, the repair of a PlayStation 3 guitar's mapping and the run log's text about
// the connected controllers. UI thread only.
#pragma once

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_joystick.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace launcher {

class GamepadTable {
 public:
  // How the table tells the UI toolkit which gamepad navigates (null: none), and where its log
  // lines go; the launcher's table puts Dear ImGui's SDL3 backend in manual mode with it.
  // Destroying the table closes nothing (it lives until the process ends).
  using NavigationSink = std::function<void(SDL_Gamepad* gamepad)>;
  using LogSink = std::function<void(std::string_view line)>;
  // Opens a gamepad (SDL_OpenGamepad; tests inject failures).
  using Opener = std::function<SDL_Gamepad*(SDL_JoystickID id)>;
  GamepadTable(NavigationSink navigation, LogSink log, Opener open = SDL_OpenGamepad);

  // Repairs a PS3 guitar's mapping where needed, opens every gamepad not yet open, closes those
  // gone and keeps the navigation gamepad valid.
  void OpenGamepads();
  // Closes every gamepad and clears the navigation gamepad (before the game starts).
  void CloseGamepads();
  bool IsNavigationGamepad(SDL_JoystickID id) const { return id == navigation_; }
  // The gamepad of a pressed button takes over the menus when the table holds it.
  void UseNavigationGamepad(SDL_JoystickID id);
  // The run log's line for a gamepad's arrival or removal: once per controller, however often
  // SDL reports it, and a removed one by the name kept from its arrival (SDL no longer has it).
  void LogConnection(SDL_JoystickID id, bool connected);

  SDL_JoystickID navigation_gamepad() const { return navigation_; }
  const std::unordered_map<SDL_JoystickID, SDL_Gamepad*>& opened() const { return opened_; }

 private:
  void RepairGuitarMappings();

  NavigationSink navigation_sink_;
  LogSink log_;
  Opener open_;
  std::unordered_map<SDL_JoystickID, SDL_Gamepad*> opened_;
  std::unordered_map<SDL_JoystickID, std::string> connected_names_;
  SDL_JoystickID navigation_ = 0;
};

// A joystick made by 0x12BA with product 0x0100.
bool IsPs3Guitar(SDL_JoystickID id);
// The joystick's GUID as 32 lower-case hexadecimal digits.
std::string JoystickGuidText(SDL_JoystickID id);
// "1. NAME (MAPPING, KIND, VVVV:PPPP, GUID), 2. ..." of every joystick; "none" without any.
std::string DescribeControllers();

// The mapping given to a PS3 guitar SDL has none for, after its GUID and a comma.
inline constexpr std::string_view kPs3GuitarMapping =
    "PS3 Brennick guitar,a:b1,b:b2,back:b8,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,dpup:h0.1,"
    "guide:b12,leftshoulder:b4,leftstick:b10,leftx:a0,lefty:a1,rightshoulder:b5,rightstick:b11,"
    "rightx:a2,righty:a3,start:b9,x:b3,y:b0,";

}  // namespace launcher
