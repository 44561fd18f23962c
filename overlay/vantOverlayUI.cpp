/*
 * Keeps an ImGui context, its two backends and the state of the mouse pointer together for one
 * window. Init brings the parts up in order and undoes the earlier ones when a later one fails;
 * Shutdown takes them down in reverse. Each frame needs NewFrame and then Render, both after a
 * successful Init, while events that come when nothing is started are dropped.
 */
#include "overlay/vantOverlayUI.h"

#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include "platform/window/vantWindow.h"

vantOverlayUI::~vantOverlayUI() { Shutdown(); }

bool vantOverlayUI::Init(vantWindow& window) {
  if (started) return true;
  SDL_Window* sdlWindow = static_cast<SDL_Window*>(window.GetNativeHandle());
  if (!sdlWindow) return false;
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no imgui.ini left in the demo's folder
  io.LogFilename = nullptr;
  // The pointer's visibility is ours (ShowPointer): the backend would show it
  // in fullscreen whenever ImGui wants an arrow.
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  ImGui::StyleColorsDark();
  if (!ImGui_ImplSDL2_InitForOpenGL(sdlWindow, SDL_GL_GetCurrentContext())) {
    ImGui::DestroyContext();
    return false;
  }
  // The context is OpenGL 3.3 core.
  if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    return false;
  }
  started = true;
  return true;
}

void vantOverlayUI::Shutdown() {
  if (!started) return;
  ShowPointer(false);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  started = false;
}

void vantOverlayUI::ProcessEvent(const void* event) {
  if (started) ImGui_ImplSDL2_ProcessEvent(static_cast<const SDL_Event*>(event));
}

void vantOverlayUI::ShowPointer(bool show) {
  // Acts only on a change, so a second show cannot overwrite pointerBefore with the visibility the
  // overlay itself has set.
  if (show == pointerShown) return;
  if (show) {
    pointerBefore = SDL_ShowCursor(SDL_QUERY);
    SDL_ShowCursor(SDL_ENABLE);
  } else {
    SDL_ShowCursor(pointerBefore);
  }
  pointerShown = show;
}

void vantOverlayUI::NewFrame() {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
}

void vantOverlayUI::Render() {
  ImGui::Render();
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}
