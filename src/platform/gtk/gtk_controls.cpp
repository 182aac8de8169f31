// The controls of a window: made from their specs, set and read by id, and timers.
#include <algorithm>

#include "platform/gtk/gtk_internal.h"
#include "platform/gtk/text_fit.h"
#include "platform/text.h"

namespace quorvel::toolkit::gtk {

namespace {

// Builds GTK widgets from ControlSpecs and lets the window set and read them by id. Add makes a
// widget through NewWidget, stores it in controls_ and has PlaceControl put it into the window;
// the other methods look it up with Find, and for an unknown id setters do nothing and getters
// return an empty or default value. Signals carry a Tagged pointer from Tag back to the window and
// id, and reach the handler directly or, for clicks, through DeliverCommand. While quiet_ is set,
// changes made by the program are not reported as the user's.
GtkWidget* LabelOf(GtkWidget* button) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(button));
  return child && GTK_IS_LABEL(child) ? child : nullptr;
}

}  // namespace

// Clicks still queued by DeliverCommand share alive_ and find it false, so they no longer touch
// the window. Timers carry raw pointers into tags_ and must be removed before it goes.
GtkWindowCore::~GtkWindowCore() {
  *alive_ = false;
  for (auto& [id, source] : timers_) g_source_remove(source);
}

// Delivers a click from the main loop, after the signal that reported it has returned. A
// click can open a modal dialog whose nested loop runs until the dialog ends; run inside the
// signal, it would hold up whoever sent the click meanwhile - in particular the
// accessibility bus, whose "press" request gets no answer and whose later requests (reading
// the dialog) are not served until the dialog has closed.
void GtkWindowCore::DeliverCommand(int id, Notify code) {
  struct Pending {
    std::shared_ptr<bool> alive;
    GtkWindowCore* window;
    int id;
    Notify code;
  };
  // Default priority, the same as for input events, puts the click ahead of GTK's resizing and
  // redrawing, which run at idle priorities. The destroy notify frees Pending whether or not the
  // click was run.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        // The window may be gone by now; the shared flag outlives it, so it is read before window
        // is used.
        if (*p->alive) p->window->RunCommand(p->id, p->code);
        return G_SOURCE_REMOVE;
      },
      new Pending{alive_, this, id, code}, +[](gpointer data) { delete static_cast<Pending*>(data); });
}

GtkWidget* GtkWindowCore::NewLabel(const ControlSpec& def, const std::string& text) {
  GtkWidget* w = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(w), def.kind == ControlKind::RightLabel ? 1.0f : 0.0f);
  gtk_label_set_yalign(GTK_LABEL(w), 0.0f);
  gtk_label_set_line_wrap(GTK_LABEL(w), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(w), PANGO_WRAP_WORD_CHAR);
  return w;
}

GtkWidget* GtkWindowCore::NewButton(const ControlSpec& def, const std::string& text) {
  GtkWidget* w = gtk_button_new_with_label(text.c_str());
  if (def.kind == ControlKind::DefaultButton) {
    // GTK accepts a widget as a window's default only with this flag; a dialog's RunModal relies
    // on it.
    gtk_widget_set_can_default(w, TRUE);
    gtk_style_context_add_class(gtk_widget_get_style_context(w), "suggested-action");
  }
  g_signal_connect(w, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     auto* self = static_cast<Tagged*>(data);
                     self->first->DeliverCommand(self->second, Notify::Clicked);
                   }),
                   Tag(def.id));
  return w;
}

GtkWidget* GtkWindowCore::NewEntry(const ControlSpec& def, const std::string& text) {
  GtkWidget* w = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(w), text.c_str());
  gtk_entry_set_width_chars(GTK_ENTRY(w), 1);
  if (def.kind == ControlKind::ReadOnlyEdit) gtk_editable_set_editable(GTK_EDITABLE(w), FALSE);
  // Return in a text box presses the window's default button, as in a Windows dialog.
  if (def.kind != ControlKind::ReadOnlyEdit) gtk_entry_set_activates_default(GTK_ENTRY(w), TRUE);
  if (def.kind == ControlKind::DigitsEdit) {
    gtk_entry_set_input_purpose(GTK_ENTRY(w), GTK_INPUT_PURPOSE_DIGITS);
    // Runs before the entry's own insertion and refuses the whole piece at the first character
    // that is no digit: pasting "12a" inserts nothing, "12" goes in. The input purpose above is
    // only a hint to on-screen keyboards. SetText passes through here too; the initial text was
    // set before the connection and does not.
    g_signal_connect(w, "insert-text",
                     G_CALLBACK(+[](GtkEditable* editable, gchar* newText, gint length, gpointer,
                                    gpointer) {
                       for (gint i = 0; i < length; ++i) {
                         if (newText[i] < '0' || newText[i] > '9') {
                           g_signal_stop_emission_by_name(editable, "insert-text");
                           return;
                         }
                       }
                     }),
                     nullptr);
  }
  return w;
}

GtkWidget* GtkWindowCore::NewDropDownList(const ControlSpec& def) {
  GtkWidget* w = gtk_combo_box_text_new();
  FitListToPlace(w);
  g_signal_connect(w, "changed", G_CALLBACK(+[](GtkComboBox*, gpointer data) {
                     auto* self = static_cast<Tagged*>(data);
                     // SetItems and SetSelection also cause "changed"; quiet_ keeps those from the
                     // handler.
                     if (self->first->quiet_) return;
                     self->first->handler_.OnCommand(self->second, Notify::SelectionChanged);
                   }),
                   Tag(def.id));
  return w;
}

GtkWidget* GtkWindowCore::NewRadio(const ControlSpec& def, const std::string& text) {
  GSList* group = nullptr;
  // Without groupStart the button joins the group of the radio button made before it, so the order
  // of Add calls decides the groups: A (start), B, C (start), D gives A with B and C with D.
  if (!def.groupStart && lastRadio_) group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(lastRadio_));
  GtkWidget* w = gtk_radio_button_new_with_label(group, text.c_str());
  lastRadio_ = w;
  // Every click counts, also one on the radio button that is already checked (which changes
  // nothing and so is no "toggled").
  g_signal_connect(w, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer data) {
                     auto* self = static_cast<Tagged*>(data);
                     // GTK emits "clicked" also on the button that loses its check, which is
                     // inactive by now, and for SetChecked, which sets quiet_; neither is a click
                     // by the user.
                     if (self->first->quiet_ ||
                         !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button))) {
                       return;
                     }
                     self->first->DeliverCommand(self->second, Notify::Clicked);
                   }),
                   Tag(def.id));
  return w;
}

GtkWidget* GtkWindowCore::NewSlider(const ControlSpec& def) {
  GtkWidget* w = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
  gtk_scale_set_draw_value(GTK_SCALE(w), FALSE);
  g_signal_connect(w, "value-changed", G_CALLBACK(+[](GtkRange* range, gpointer data) {
                     auto* self = static_cast<Tagged*>(data);
                     if (self->first->quiet_) return;
                     const int value = static_cast<int>(gtk_range_get_value(range));
                     // Stored first, so that Position already gives the new value inside
                     // OnSliderMoved.
                     self->first->controls_[self->second].position = value;
                     self->first->handler_.OnSliderMoved(self->second, value);
                   }),
                   Tag(def.id));
  return w;
}

GtkWidget* GtkWindowCore::NewWidget(const ControlSpec& def) {
  const std::string text = U8(def.text);
  switch (def.kind) {
    case ControlKind::Label:
    case ControlKind::RightLabel: return NewLabel(def, text);
    case ControlKind::Button:
    case ControlKind::DefaultButton: return NewButton(def, text);
    case ControlKind::ReadOnlyEdit:
    case ControlKind::Edit:
    case ControlKind::DigitsEdit: return NewEntry(def, text);
    case ControlKind::DropDownList: return NewDropDownList(def);
    case ControlKind::Radio: return NewRadio(def, text);
    case ControlKind::ProgressBar: return gtk_progress_bar_new();
    case ControlKind::Slider: return NewSlider(def);
  }
  return gtk_label_new(text.c_str());
}

void GtkWindowCore::Add(const ControlSpec& def) {
  ControlEntry entry;
  entry.def = def;
  entry.visible = def.visible;
  GtkWidget* w = NewWidget(def);
  gtk_style_context_add_class(gtk_widget_get_style_context(w), FontClass(def.font));
  if (GTK_IS_LABEL(w)) {
    FitTextToPlace(w, w);
  } else if (GTK_IS_BUTTON(w)) {
    if (GtkWidget* label = LabelOf(w)) FitTextToPlace(label, w);
  }
  entry.widget = w;
  auto& stored = controls_[def.id] = entry;
  PlaceControl(stored);
  // Keeps a gtk_widget_show_all on a container from revealing controls that are meant to be
  // hidden.
  gtk_widget_set_no_show_all(w, TRUE);
  gtk_widget_show_all(w);
  gtk_widget_set_visible(w, def.visible);
}

ControlEntry* GtkWindowCore::Find(int id) {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : &it->second;
}

const ControlEntry* GtkWindowCore::Find(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : &it->second;
}

void GtkWindowCore::SetText(int id, const std::wstring& text) {
  ControlEntry* c = Find(id);
  if (!c) return;
  const std::string s = U8(text);
  if (GTK_IS_LABEL(c->widget)) {
    gtk_label_set_text(GTK_LABEL(c->widget), s.c_str());
  } else if (GTK_IS_ENTRY(c->widget)) {
    gtk_entry_set_text(GTK_ENTRY(c->widget), s.c_str());
  } else if (GTK_IS_BUTTON(c->widget)) {
    gtk_button_set_label(GTK_BUTTON(c->widget), s.c_str());
    // The button may have made a new label for the text; it fits its place like the first.
    GtkWidget* label = LabelOf(c->widget);
    if (label && !g_object_get_data(G_OBJECT(label), "quorvel-percent")) FitTextToPlace(label, c->widget);
  }
  // Kept for Text, which returns it for controls other than entries; an entry can be edited by the
  // user and is read from its widget.
  c->def.text = text;
}

std::wstring GtkWindowCore::Text(int id) const {
  const ControlEntry* c = Find(id);
  if (!c) return {};
  if (GTK_IS_ENTRY(c->widget)) return WideFromUtf8(gtk_entry_get_text(GTK_ENTRY(c->widget)));
  return c->def.text;
}

void GtkWindowCore::SetVisible(int id, bool visible) {
  if (ControlEntry* c = Find(id)) {
    c->visible = visible;
    gtk_widget_set_visible(c->widget, visible);
  }
}

bool GtkWindowCore::IsVisible(int id) const {
  const ControlEntry* c = Find(id);
  return c && c->visible;
}

void GtkWindowCore::SetEnabled(int id, bool enabled) {
  if (ControlEntry* c = Find(id)) gtk_widget_set_sensitive(c->widget, enabled);
}

bool GtkWindowCore::IsEnabled(int id) const {
  const ControlEntry* c = Find(id);
  return c && gtk_widget_get_sensitive(c->widget);
}

void GtkWindowCore::SetBounds(int id, Rect bounds) {
  if (ControlEntry* c = Find(id)) {
    if (c->bounds == bounds) return;
    c->bounds = bounds;
    PlaceControl(*c);
  }
}

Rect GtkWindowCore::Bounds(int id) const {
  const ControlEntry* c = Find(id);
  return c ? c->bounds : Rect{};
}

// Checking one radio button makes GTK uncheck the others of its group; unchecking the checked one
// has no effect, so a group is changed by checking another.
void GtkWindowCore::SetChecked(int id, bool checked) {
  ControlEntry* c = Find(id);
  if (!c || !GTK_IS_TOGGLE_BUTTON(c->widget)) return;
  quiet_ = true;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c->widget), checked);
  quiet_ = false;
}

bool GtkWindowCore::IsChecked(int id) const {
  const ControlEntry* c = Find(id);
  return c && GTK_IS_TOGGLE_BUTTON(c->widget) &&
         gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->widget));
}

void GtkWindowCore::SetItems(int id, const std::vector<std::wstring>& items) {
  ControlEntry* c = Find(id);
  if (!c || !GTK_IS_COMBO_BOX_TEXT(c->widget)) return;
  // Removing the items drops the selection, which emits "changed". The list is left with nothing
  // selected, so SetSelection belongs after SetItems.
  quiet_ = true;
  gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(c->widget));
  for (const auto& item : items) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(c->widget), U8(item).c_str());
  quiet_ = false;
}

void GtkWindowCore::SetSelection(int id, int index) {
  ControlEntry* c = Find(id);
  if (!c || !GTK_IS_COMBO_BOX(c->widget)) return;
  quiet_ = true;
  gtk_combo_box_set_active(GTK_COMBO_BOX(c->widget), index);
  quiet_ = false;
}

// Nothing selected, an unknown id and a control that is no list all give -1.
int GtkWindowCore::Selection(int id) const {
  const ControlEntry* c = Find(id);
  return c && GTK_IS_COMBO_BOX(c->widget) ? gtk_combo_box_get_active(GTK_COMBO_BOX(c->widget)) : -1;
}

void GtkWindowCore::SetRange(int id, int minimum, int maximum) {
  ControlEntry* c = Find(id);
  if (!c) return;
  c->minimum = minimum;
  c->maximum = maximum;
  if (GTK_IS_RANGE(c->widget)) {
    quiet_ = true;
    gtk_range_set_range(GTK_RANGE(c->widget), minimum, maximum);
    quiet_ = false;
  }
  // Fits the kept position into the new limits: 80 becomes 50 after a change to 0..50. It also
  // updates a progress bar's filled share, which depends on the limits.
  SetPosition(id, c->position);
}

void GtkWindowCore::SetPosition(int id, int position) {
  ControlEntry* c = Find(id);
  if (!c) return;
  // std::clamp needs a lower limit not above the upper one; for limits 5 and 3 the inner max gives
  // 5, so the position becomes 5.
  c->position = std::clamp(position, c->minimum, std::max(c->minimum, c->maximum));
  if (GTK_IS_PROGRESS_BAR(c->widget)) {
    // With limits 10 and 30, position 15 fills (15 - 10) / 20 = 0.25 of the bar. An empty range
    // divides by 1, not 0, and shows an empty bar.
    const double span = c->maximum > c->minimum ? c->maximum - c->minimum : 1;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(c->widget), (c->position - c->minimum) / span);
  } else if (GTK_IS_RANGE(c->widget)) {
    quiet_ = true;
    gtk_range_set_value(GTK_RANGE(c->widget), c->position);
    quiet_ = false;
  }
}

int GtkWindowCore::Position(int id) const {
  const ControlEntry* c = Find(id);
  return c ? c->position : 0;
}

void GtkWindowCore::StartTimer(int id, int periodMs) {
  // Without this a second start of the same id would lose the old source's number and leave it
  // running.
  StopTimer(id);
  auto* tag = Tag(id);
  timers_[id] = g_timeout_add(static_cast<guint>(periodMs), +[](gpointer data) -> gboolean {
    auto* self = static_cast<Tagged*>(data);
    self->first->handler_.OnTimer(self->second);
    // Repeats until StopTimer, which OnTimer may call itself: a source removed during its callback
    // stays removed whatever is returned.
    return G_SOURCE_CONTINUE;
  }, tag);
}

void GtkWindowCore::StopTimer(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  g_source_remove(it->second);
  timers_.erase(it);
}

// Makes one Tagged per id on first use and keeps it as long as tags_ lives, so the raw pointers
// held by signals and timers stay valid; a control and a timer with the same id share it. The
// unique_ptr keeps its address fixed when tags_ grows.
Tagged* GtkWindowCore::Tag(int id) {
  auto& tag = tags_[id];
  if (!tag) tag = std::make_unique<Tagged>(this, id);
  return tag.get();
}

}  // namespace quorvel::toolkit::gtk
