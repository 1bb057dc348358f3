// JSON forms of the HTTP API: module descriptions, tables, pushed values and KVCP fields.
#pragma once

#include <jansson.h>

#include <map>
#include <string>

#include "kv_message.h"
#include "kv_table.h"
#include "module_loader.h"
#include "pushed_store.h"

std::string ToUtf8(const wchar_t* text);
std::wstring FromUtf8(const char* text);

// Compact JSON text of `j` (null gives "{}"). Reals are written in the shortest form that reads
// back as the same double (0.4, not jansson's 0.40000000000000002), always with a "." or an
// exponent so that readers keep them reals; everything else as jansson writes it.
std::string JsonText(const json_t* j);

json_t* ModulesToJson(const ModuleLoader& loader);
json_t* TableToJson(const Table& table);
json_t* PushedToJson(const std::map<std::wstring, PushedValue>& values);

// Fills `msg` from a JSON array of {"id": N, "type": T, "value": V}. On a bad element returns
// false with a message naming it.
bool FieldsFromJson(json_t* fields, KVCPMessage* msg, std::string* error);
json_t* FieldsToJson(const KVCPMessage& msg);
