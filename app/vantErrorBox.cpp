#include "app/vantErrorBox.h"

#include <gtk/gtk.h>

#include <string>

#include "platform/system/vantMessageBox.h"

namespace {

// The log ends its lines with CR LF; a text view would show the CR as a box.
std::string WithLineFeeds(const char* text) {
  std::string out;
  for (const char* c = text; *c; ++c) {
    if (*c == '\r') {
      out.push_back('\n');
      if (c[1] == '\n') ++c;
    } else {
      out.push_back(*c);
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

bool vantShowGtkErrorBox(const char* caption, const char* text) {
  // SDL's own box needs zenity or an X core font on X11, neither of which a
  // fresh Debian machine has; GTK is already linked for the setup dialog and
  // draws with its own fonts. gtk_init_check fails cleanly without a display.
  if (!gtk_init_check(nullptr, nullptr)) return false;

  GtkWidget* dialog = gtk_dialog_new();
  // An explicit empty title: left unset, GTK would put the program's name there.
  gtk_window_set_title(GTK_WINDOW(dialog), caption ? caption : "");
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(row), 12);
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_valign(icon, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);

  // A read-only text view in a scrolled window: the whole log stays readable
  // (and can be selected and copied) however many lines a failure produced,
  // while the box never grows past a sensible size.
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_widget_set_can_focus(view, FALSE);
  const std::string body = WithLineFeeds(text);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), body.c_str(), -1);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  // A wrapping text view asks for almost no width of its own: give it a line's.
  gtk_widget_set_size_request(scroll, 460, -1);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroll), 360);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroll), TRUE);
  gtk_container_add(GTK_CONTAINER(scroll), view);
  gtk_box_pack_start(GTK_BOX(row), scroll, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row);

  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(ok);

  // Enter activates the focused default button; Escape and the close button end
  // the dialog with a delete response. Any response closes the box.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Let the destroyed window leave the screen before the process goes on.
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}

void vantInstallGtkErrorBox() { vantSetErrorBoxPresenter(vantShowGtkErrorBox); }
