// Drives the real setup dialog: a timer inside the dialog's own loop finds the
// dialog, reads its banner and presses a key through the X server.
#include "app/vantSetupDialog.h"

// GoogleTest before the X headers, whose macros (None, Bool) would clash with it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>

namespace {

struct DialogProbe {
  guint key;            // key to press once the dialog is shown
  std::string banner;   // banner text found
  bool found = false;
  int pressedAt = 0;    // tick of the key press, 0 before it
  bool stuck = false;   // the dialog ignored the key and had to be closed
  int ticks = 0;
};

GtkWidget* FindDialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w; w = w->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
    if (title && std::string(title) == "quibar demo studio" && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  return found;
}

// The first label that is neither a field caption nor a button's text.
void FindBanner(GtkWidget* widget, std::string& banner) {
  if (!banner.empty()) return;
  if (GTK_IS_LABEL(widget)) {
    const std::string text = gtk_label_get_text(GTK_LABEL(widget));
    if (text != "Resolution:" && text != "Window style:" && text != "Run" && text != "Cancel") banner = text;
    return;
  }
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) FindBanner(GTK_WIDGET(c->data), banner);
    g_list_free(children);
  }
}

gboolean Probe(gpointer data) {
  auto* probe = static_cast<DialogProbe*>(data);
  GtkWidget* dialog = FindDialog();
  ++probe->ticks;
  // The timer runs until the test removes it, after the dialog has ended.
  if (!dialog || !gtk_widget_get_mapped(dialog)) return G_SOURCE_CONTINUE;
  // Give the X server a moment to show the window before typing into it.
  if (!probe->found) {
    probe->found = true;
    // Without a window manager nobody gives the dialog the keyboard: take it.
    GdkWindow* window = gtk_widget_get_window(dialog);
    XSetInputFocus(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), RevertToParent, CurrentTime);
    return G_SOURCE_CONTINUE;
  }
  if (probe->pressedAt) {
    // Still open long after the key: close it so the test fails instead of hanging.
    if (probe->ticks - probe->pressedAt < 25) return G_SOURCE_CONTINUE;
    probe->stuck = true;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_NONE);
    return G_SOURCE_CONTINUE;
  }
  FindBanner(dialog, probe->banner);
  // A real key press through the X server's test extension, as a user's would arrive.
  Display* display = GDK_WINDOW_XDISPLAY(gtk_widget_get_window(dialog));
  const KeyCode code = XKeysymToKeycode(display, probe->key);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
  probe->pressedAt = probe->ticks;
  return G_SOURCE_CONTINUE;
}

bool RunWithKey(VANT_SETUPCHOICE& setup, guint key, DialogProbe& probe) {
  EXPECT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  probe.key = key;
  const guint timer = g_timeout_add(200, Probe, &probe);
  const bool accepted = vantRunSetupDialog(setup);
  g_source_remove(timer);
  EXPECT_FALSE(probe.stuck) << "the dialog did not answer the key";
  return accepted;
}

TEST(SetupDialog, EnterRunsWithTheDemoNameInTheBannerAndTheDesktopSize) {
  VANT_SETUPCHOICE setup;
  setup.demoName = u"Sample Demo";
  setup.width = 1;
  setup.height = 1;
  DialogProbe probe;
  EXPECT_TRUE(RunWithKey(setup, GDK_KEY_Return, probe));
  EXPECT_TRUE(probe.found);
  EXPECT_EQ(probe.banner, "Sample Demo");
  // The display offers its own size, which is selected, so Run takes it.
  int desktopWidth = 0, desktopHeight = 0;
  vantPrimaryDisplayModes(&desktopWidth, &desktopHeight);
  EXPECT_EQ(setup.width, desktopWidth);
  EXPECT_EQ(setup.height, desktopHeight);
  EXPECT_EQ(setup.windowMode, 1);  // "Fullscreen" stays selected
  EXPECT_GE(setup.resolutions.size(), 1u);
}

TEST(SetupDialog, EscapeCancelsAndLeavesTheSettingsAlone) {
  VANT_SETUPCHOICE setup;
  setup.width = 640;
  setup.height = 480;
  setup.windowMode = 0;
  DialogProbe probe;
  EXPECT_FALSE(RunWithKey(setup, GDK_KEY_Escape, probe));
  EXPECT_TRUE(probe.found);
  EXPECT_EQ(probe.banner, "QUIBAR DESIGN");  // no demo name: the studio's banner
  EXPECT_EQ(setup.width, 640);
  EXPECT_EQ(setup.height, 480);
  EXPECT_EQ(setup.windowMode, 0);
}

}  // namespace
