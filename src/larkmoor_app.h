#pragma once
// LarkmoorApp, the title's application on the SDK's frame: its data roots, the launcher's
// options, the runtime option defaults, the pipeline tool mode and the hook that starts the
// renderer once the runtime is ready. Also the process's run from the command line.

#include <functional>
#include <memory>

#include "platform/runtime/windowed_app.h"
#include "sdk/src/ui/rex_app.h"

namespace larkmoor {

class LarkmoorApp : public rex::ReXApp {
 public:
  explicit LarkmoorApp(rex::ui::WindowedAppContext& app_context);

  void OnPreSetup(rex::RuntimeConfig& config) override;
  void OnRuntimeReady() override;
  void OnShutdown() override;
  void ConfigurePaths(rex::PathConfig& paths) override;
  bool RunToolMode() override;
  bool SetupEnvironment() override;
};

using AppCreatorFunction =
    std::function<std::unique_ptr<rex::ui::WindowedApp>(rex::ui::WindowedAppContext&)>;
// The one function that creates the application object.
AppCreatorFunction AppCreator();
std::unique_ptr<rex::ui::WindowedApp> CreateApp(rex::ui::WindowedAppContext& app_context);

// The process's run after the platform entry has the arguments in UTF-8 (argument 0 is the
// program path): options, early logging, the windowed-application context, the application's
// initialisation, the message loop and the shutdown. Returns the exit code. `after_context`,
// when given, runs once the context is up (the Windows entry initialises COM there); false ends
// the run with exit code 1.
int RunProgram(int argc, const char* const* argv, const std::function<bool()>& after_context = {});

}  // namespace larkmoor
