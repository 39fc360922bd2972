#pragma once
// The default address book as another program reaches it, straight through the library: for
// tests of what a store on the data server hears of changes it did not make.

#include "support/default_source.hpp"

#include <libebook/libebook.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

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
  void add(const std::string& vcard) {
    EContact* contact = e_contact_new_from_vcard(vcard.c_str());
    GError* error = nullptr;
    gchar* uid = nullptr;
    EXPECT_TRUE(e_book_client_add_contact_sync(client_, contact, E_BOOK_OPERATION_FLAG_NONE, &uid, nullptr, &error))
        << (error ? error->message : "");
    g_free(uid);
    g_object_unref(contact);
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
    EXPECT_TRUE(e_book_client_remove_contact_by_uid_sync(client_, uid.c_str(), E_BOOK_OPERATION_FLAG_NONE, nullptr,
                                                         &error))
        << (error ? error->message : "");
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
