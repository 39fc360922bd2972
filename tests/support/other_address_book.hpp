#pragma once
// The default address book as another program reaches it, straight through the library: for
// tests of what a store on the data server hears of changes it did not make.

#include "support/default_source.hpp"

#include <libebook/libebook.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class OtherProgram {
 public:
  OtherProgram() {
    auto found = default_source(DefaultKind::address_book);
    registry_ = found.registry;
    ESource* source = found.source;
    EXPECT_TRUE(source) << found.problem;
    if (!source) return;
    GError* error = nullptr;
    client_ = E_BOOK_CLIENT(e_book_client_connect_sync(source, static_cast<guint32>(-1), nullptr, &error));
    EXPECT_TRUE(client_) << (error ? error->message : "");
    g_object_unref(source);
  }
  ~OtherProgram() {
    if (client_) g_object_unref(client_);
    if (registry_) g_object_unref(registry_);
  }
  // Adds the card, and gives the id the book gave it (zero-length when it failed).
  std::string add(const std::string& vcard) {
    EContact* contact = e_contact_new_from_vcard(vcard.c_str());
    GError* error = nullptr;
    gchar* uid = nullptr;
    EXPECT_TRUE(e_book_client_add_contact_sync(client_, contact, E_BOOK_OPERATION_FLAG_NONE, &uid, nullptr, &error))
        << (error ? error->message : "");
    g_clear_error(&error);
    std::string out = uid ? uid : "";
    g_free(uid);
    g_object_unref(contact);
    return out;
  }
  void modify(const std::string& vcard) {
    EContact* contact = e_contact_new_from_vcard(vcard.c_str());
    GError* error = nullptr;
    EXPECT_TRUE(e_book_client_modify_contact_sync(client_, contact, E_BOOK_OPERATION_FLAG_NONE, nullptr, &error))
        << (error ? error->message : "");
    g_object_unref(contact);
  }
  void remove(const std::string& uid) {
    GError* error = nullptr;
    EXPECT_TRUE(
        e_book_client_remove_contact_by_uid_sync(client_, uid.c_str(), E_BOOK_OPERATION_FLAG_NONE, nullptr, &error))
        << (error ? error->message : "");
  }
  // The card as the contacts library reads it from the book, or none.
  std::unique_ptr<EContact, void (*)(gpointer)> contact(const std::string& uid) {
    EContact* contact = nullptr;
    GError* error = nullptr;
    if (!e_book_client_get_contact_sync(client_, uid.c_str(), &contact, nullptr, &error)) g_clear_error(&error);
    return {contact, g_object_unref};
  }
  // A field of the card as the contacts library gives it (made of other fields where the library
  // makes one, as the name a card is filed under), or none when the book has no such card.
  std::optional<std::string> field(const std::string& uid, EContactField field) {
    EContact* contact = nullptr;
    GError* error = nullptr;
    if (!e_book_client_get_contact_sync(client_, uid.c_str(), &contact, nullptr, &error)) {
      g_clear_error(&error);
      return std::nullopt;
    }
    const auto* value = static_cast<const char*>(e_contact_get_const(contact, field));
    std::string out = value ? value : "";
    g_object_unref(contact);
    return out;
  }
  // The ids of the cards the data server finds for a query of its own (an s-expression), sorted.
  std::vector<std::string> found(const std::string& query) {
    GSList* uids = nullptr;
    GError* error = nullptr;
    EXPECT_TRUE(e_book_client_get_contacts_uids_sync(client_, query.c_str(), &uids, nullptr, &error))
        << (error ? error->message : "");
    g_clear_error(&error);
    std::vector<std::string> out;
    for (GSList* at = uids; at; at = at->next) out.emplace_back(static_cast<const char*>(at->data));
    g_slist_free_full(uids, g_free);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The card's text, or zero-length when the book has no such card.
  std::string text(const std::string& uid) {
    EContact* contact = nullptr;
    GError* error = nullptr;
    if (!e_book_client_get_contact_sync(client_, uid.c_str(), &contact, nullptr, &error)) {
      g_clear_error(&error);
      return {};
    }
    gchar* text = e_vcard_to_string(E_VCARD(contact), EVC_FORMAT_VCARD_30);
    std::string out = text;
    g_free(text);
    g_object_unref(contact);
    return out;
  }

 private:
  ESourceRegistry* registry_ = nullptr;
  EBookClient* client_ = nullptr;
};

// A vCard 3.0 of these lines.
inline std::string card(std::initializer_list<const char*> lines) {
  std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text + "END:VCARD\r\n";
}

}  // namespace testsupport
