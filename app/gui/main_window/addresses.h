// Where "Support" and "Home" of the Help menu lead.
#pragma once

constexpr const char* kSupportAddress = "mailto:support@kestomar.example";
constexpr const char* kHomePage = "https://kestomar.example/";
