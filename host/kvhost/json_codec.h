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

json_t* ModulesToJson(const ModuleLoader& loader);
json_t* TableToJson(const Table& table);
json_t* PushedToJson(const std::map<std::wstring, PushedValue>& values);

// Fills `msg` from a JSON array of {"id": N, "type": T, "value": V}. On a bad element returns
// false with a message naming it.
bool FieldsFromJson(json_t* fields, KVCPMessage* msg, std::string* error);
json_t* FieldsToJson(const KVCPMessage& msg);
