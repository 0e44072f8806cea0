// The settings of the album web service in the edition key: the endpoint's host name (no default:
// unset, the service is unreachable), its port, and the associate tag and developer token the queries
// carry. Installation writes the defaults of the port, tag and token when they are missing.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr std::string_view kAlbumServiceHostSetting = "Alb_ServiceHost";
inline constexpr std::string_view kAlbumServicePortSetting = "Alb_ServicePort";
inline constexpr std::string_view kAlbumServiceTagSetting = "Alb_AssociateTag";
inline constexpr std::string_view kAlbumServiceTokenSetting = "Alb_DeveloperToken";
inline constexpr uint32_t kDefaultAlbumServicePort = 80;
inline constexpr std::string_view kDefaultAlbumServiceTag = "vbqe-20";
inline constexpr std::string_view kDefaultAlbumServiceToken = "Q4VXN7TBRK2LWP";
