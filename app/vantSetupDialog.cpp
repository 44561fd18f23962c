/*
 * Runs the modal GTK dialog for resolution and window style, and asks SDL for the modes it offers.
 * vantRunSetupDialog passes those modes through vantBuildResolutionList, adds one combo row per
 * item and keeps the same items in choice.resolutions. The row index links the two: after Run, the
 * active row finds the size to store in choice.
 */
#include "app/vantSetupDialog.h"

#include <SDL.h>
#include <gtk/gtk.h>

#include <string>

#include "foundation/kelUTF8.h"
#include "platform/window/vantWindow.h"

namespace {

constexpr const char* kDefaultBanner = "QUIBAR DESIGN";
constexpr int kBannerPixels = 24;
// The position of each name is its windowMode value, since the dialog uses row indices as modes:
// row 2 is borderless.
constexpr const char* kWindowStyles[] = {"Windowed", "Fullscreen", "Borderless"};

// Positive values keep these apart from GTK's own response codes, which are negative, such as the
// one for a closed window.
enum { kResponseRun = 1, kResponseCancel = 2 };

std::string ToUTF8(const std::u16string& text) { return kelUTF16ToUTF8(text.c_str()); }

GtkWidget* RightAlignedLabel(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_widget_set_halign(label, GTK_ALIGN_END);
  return label;
}

// The banner: the demo's name (or the studio's) in the desktop font at 24 pixels.
GtkWidget* Banner(const VANT_SETUPCHOICE& choice) {
  std::string text = choice.demoName.empty() ? kDefaultBanner : ToUTF8(choice.demoName);
  GtkWidget* banner = gtk_label_new(text.c_str());
  PangoAttrList* attrs = pango_attr_list_new();
  // Pango sizes count in units of 1 / PANGO_SCALE, and an absolute size is not scaled by the font
  // resolution as points are. The list takes over the attribute, so only the list is released
  // below.
  pango_attr_list_insert(attrs, pango_attr_size_new_absolute(kBannerPixels * PANGO_SCALE));
  gtk_label_set_attributes(GTK_LABEL(banner), attrs);
  pango_attr_list_unref(attrs);
  gtk_label_set_justify(GTK_LABEL(banner), GTK_JUSTIFY_CENTER);
  return banner;
}

}  // namespace

std::vector<VANT_DISPLAYMODE> vantPrimaryDisplayModes(int* desktopWidth, int* desktopHeight) {
  std::vector<VANT_DISPLAYMODE> modes;
  *desktopWidth = 0;
  *desktopHeight = 0;
  // SDL video is shut down at the end only if it was started here, so a caller already using it
  // keeps it. If it cannot start, the result is empty and the desktop size 0 * 0.
  const bool started = SDL_WasInit(SDL_INIT_VIDEO) == 0;
  if (started && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return modes;
  // SDL reports no orientation per mode; the display's own stands in for it.
  const SDL_DisplayOrientation orientation = SDL_GetDisplayOrientation(0);
  // One flag goes to every mode, so on a turned display vantBuildResolutionList drops them all and
  // the dialog keeps the size it was given. An unknown orientation counts as not rotated.
  const bool rotated = orientation == SDL_ORIENTATION_PORTRAIT || orientation == SDL_ORIENTATION_PORTRAIT_FLIPPED ||
                       orientation == SDL_ORIENTATION_LANDSCAPE_FLIPPED;
  const int count = SDL_GetNumDisplayModes(0);
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode mode;
    if (SDL_GetDisplayMode(0, i, &mode) != 0) break;
    // SDL counts 24 bits in its usual 32-bit desktop format: test the bytes.
    modes.push_back({mode.w, mode.h, static_cast<int>(SDL_BYTESPERPIXEL(mode.format)), rotated});
  }
  SDL_DisplayMode desktop;
  if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
    *desktopWidth = desktop.w;
    *desktopHeight = desktop.h;
  }
  if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return modes;
}

bool vantRunSetupDialog(VANT_SETUPCHOICE& choice) {
  // Without a display GTK cannot start, and the caller gets the same false as for Cancel, with
  // choice unchanged.
  if (!gtk_init_check(nullptr, nullptr)) return false;

  int desktopWidth = 0, desktopHeight = 0;
  const std::vector<VANT_DISPLAYMODE> modes = vantPrimaryDisplayModes(&desktopWidth, &desktopHeight);
  const VANT_RESOLUTIONLIST list = vantBuildResolutionList(modes, desktopWidth, desktopHeight);
  choice.resolutions = list.items;

  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), VANT_WINDOW_TITLE);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);

  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 10);
  gtk_grid_attach(GTK_GRID(grid), Banner(choice), 0, 0, 2, 1);

  GtkWidget* resolutions = gtk_combo_box_text_new();
  for (const VANT_RESOLUTIONITEM& r : list.items)
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(resolutions), ToUTF8(r.label).c_str());
  if (list.selected >= 0) gtk_combo_box_set_active(GTK_COMBO_BOX(resolutions), list.selected);
  gtk_grid_attach(GTK_GRID(grid), RightAlignedLabel("Resolution:"), 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), resolutions, 1, 1, 1, 1);

  GtkWidget* styles = gtk_combo_box_text_new();
  for (const char* style : kWindowStyles) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(styles), style);
  gtk_combo_box_set_active(GTK_COMBO_BOX(styles), choice.windowMode);
  gtk_grid_attach(GTK_GRID(grid), RightAlignedLabel("Window style:"), 0, 2, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), styles, 1, 2, 1, 1);

  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", kResponseCancel);
  GtkWidget* run = gtk_dialog_add_button(GTK_DIALOG(dialog), "Run", kResponseRun);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kResponseRun);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(run);

  // Escape and the close button end the dialog with a response other than Run.
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  const bool accepted = response == kResponseRun;
  if (accepted) {
    const int i = gtk_combo_box_get_active(GTK_COMBO_BOX(resolutions));
    // With nothing selected (the desktop's size is not listed and the user
    // picked none) the size stays as it was.
    if (i >= 0 && i < static_cast<int>(choice.resolutions.size())) {
      choice.width = choice.resolutions[i].width;
      choice.height = choice.resolutions[i].height;
    }
    const int style = gtk_combo_box_get_active(GTK_COMBO_BOX(styles));
    if (style >= 0) choice.windowMode = style;
  }
  // The combo boxes go with the dialog, so they are read before this. gtk_dialog_run's own loop
  // has ended; the loop below handles the events still waiting, so that the window can disappear
  // before the return.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return accepted;
}
