// Text fields over the toolkit's single-line editor.
#include "ui/kit/text_field.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <cstdint>
#include <span>

#include "core/crypto/secret.h"
#include "ui/kit/field_outline.h"
#include "ui/kit/item_locator.h"
#include "ui/kit/text_drawing.h"

namespace vandu::ui::kit {

namespace {

// The sign-in forms' fields.
constexpr FieldLook kFormField{.margin_x = 10, .margin_y = 9};

void wipe_bytes(void* data, std::size_t size) {
  wipe(std::span<std::uint8_t>(static_cast<std::uint8_t*>(data), size));
}

// Wipes Capacity rather than Size, since characters of a longer earlier text can still lie past
// the present end. This must come before clear(), which frees the memory.
template <typename T>
void wipe_vector(ImVector<T>& vector) {
  if (vector.Data != nullptr) {
    wipe_bytes(vector.Data, static_cast<std::size_t>(vector.Capacity) * sizeof(T));
  }
  vector.clear();
}

// The editor keeps what was typed in buffers of its own (the text in two encodings, the text
// at the start of editing) after the field is left; wiped here, they are made afresh the next
// time the field is entered.
void wipe_toolkit_copy(ImGuiID id) {
  // Null unless the editor's single shared state belongs to this field, so another field's text is
  // left alone.
  ImGuiInputTextState* state = ImGui::GetInputTextState(id);
  if (state == nullptr) {
    return;
  }
  wipe_vector(state->TextW);
  wipe_vector(state->TextA);
  wipe_vector(state->InitialTextA);
  // The editing state holds its undo characters inline, so they are wiped along with the vectors.
  wipe_bytes(&state->Stb, sizeof(state->Stb));
  state->CurLenW = state->CurLenA = 0;
  state->TextAIsValid = false;
  // With no owner recorded, the lookup above finds nothing until the field is entered again, and
  // the editor then starts from the caller's text instead of reusing these emptied buffers.
  state->ID = 0;
}

int resize_secret(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    // The editor goes on writing through Buf, so it must get the pointer that resize returns. The
    // capacity is read after the resize, and BufSize adds one for the terminating zero: a capacity
    // of 31 is reported as 32.
    auto* secret = static_cast<SecretText*>(data->UserData);
    data->Buf = secret->resize(static_cast<std::size_t>(data->BufTextLen));
    data->BufSize = static_cast<int>(secret->capacity()) + 1;
  }
  return 0;
}

bool enter_pressed() {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter));
}

// Lays out the field that `edit` draws, outlines it by state, and notes it for the locator.
template <typename Edit>
FieldResponse framed_field(std::string_view label, const FieldLook& look, const Edit& edit) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(look.margin_x, look.margin_y));
  ImGui::SetNextItemWidth(look.width > 0 ? look.width : ImGui::GetContentRegionAvail().x);
  const std::string id = "##" + std::string(label);
  FieldResponse response;
  response.changed = edit(id.c_str());
  ImGui::PopStyleVar();
  // These queries and the ones below describe the last item submitted, so no other item may come
  // between the edit and them.
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  outline_field(min, max, ImGui::IsItemHovered(), ImGui::IsItemActive());
  // Tab or a click elsewhere also deactivates the field, hence the check for Enter.
  response.submitted = ImGui::IsItemDeactivated() && enter_pressed();
  note_item(label, min, max, ImGui::GetItemID());
  return response;
}

FieldLook with_width(FieldLook look, float width) {
  look.width = width;
  return look;
}

}  // namespace

FieldResponse text_field(std::string_view label, std::string& text, float width) {
  return framed_field(label, with_width(kFormField, width),
                      [&](const char* id) { return ImGui::InputText(id, &text); });
}

bool text_field(std::string_view id, std::string& text, const FieldLook& look) {
  // A view need not end in a zero, and the toolkit takes a C string.
  const std::string hint(look.hint);
  return framed_field(id, look,
                      [&](const char* label) {
                        return ImGui::InputTextWithHint(label, hint.c_str(), &text);
                      })
      .changed;
}

// One line of text plus the padding above and below, as the toolkit sizes its frame: a 16-point
// font with the default margin of 7 gives 30.
float text_field_height(const FieldLook& look) {
  return ImGui::GetFontSize() + 2 * look.margin_y;
}

FieldResponse secret_field(std::string_view label, SecretText& text, bool hide_characters,
                           float width) {
  const FieldResponse response =
      framed_field(label, with_width(kFormField, width), [&](const char* id) {
        char* buffer = text.resize(text.view().size());
        ImGuiInputTextFlags flags =
            ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_NoUndoRedo;
        if (hide_characters) {
          flags |= ImGuiInputTextFlags_Password;
        }
        return ImGui::InputText(id, buffer, text.capacity() + 1, flags, resize_secret, &text);
      });
  // Relies on framed_field leaving the field as the last item. It runs on each frame the field is
  // inactive, but once wiped there is no state left to find.
  if (!ImGui::IsItemActive()) {
    wipe_toolkit_copy(ImGui::GetItemID());
  }
  return response;
}

void focus_next_field() {
  ImGui::SetKeyboardFocusHere();
}

}  // namespace vandu::ui::kit
