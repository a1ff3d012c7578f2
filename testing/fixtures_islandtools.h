#pragma once
// Fixture builders for the event-island and image tools: event lists with
// PHAS island columns, STATUS bits and grades, and images of any shape.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

struct IslandEvent {
  std::vector<int> phas;      // the island, first index fastest
  int ccd = 7;
  std::uint32_t status = 0;   // bit 0 the least significant
  int grade = 0;
  int fltgrade = 0;
};

struct IslandListOptions {
  std::string phas_tform = "25J";  // its repeat must match the islands' length
  std::string phas_name = "PHAS";
  std::string extname = "EVENTS";
  std::string status_tform = "32X";
  bool with_status = true, with_grade = true, with_fltgrade = true, with_ccd = true;
  std::optional<long long> phas_tnull;  // TNULLn of PHAS: that value is undefined
  std::string ccd_tform = "1I";
  bool with_checksum = false;           // CHECKSUM/DATASUM in every HDU
};

// An empty primary, then the table with PHAS, CCD_ID (1I), STATUS, GRADE (1I)
// and FLTGRADE (1I). A text CCD_ID holds the number as text.
void write_island_list(const std::string& path, const std::vector<IslandEvent>& events,
                       const IslandListOptions& options = {});

struct IslandRow {
  std::vector<int> phas;
  int ccd = 0;
  std::uint32_t status = 0;
  int grade = 0, fltgrade = 0;
};
// Reads the rows back (PHAS of the given length).
std::vector<IslandRow> read_island_list(const std::string& path, int phas_len);

// A primary image of any number of axes (first axis fastest).
void write_image_nd(const std::string& path, const std::vector<long>& axes,
                    const std::vector<float>& data, int bitpix = -32);

// The primary image of a file: its BITPIX, axes and values as floats.
struct ImageContent {
  int bitpix = 0;
  std::vector<long> axes;
  std::vector<float> data;
  bool has_bscale = false, has_bzero = false;
};
ImageContent read_primary_image(const std::string& path);

// Replaces the file with exactly these bytes (a list cut short, a header
// made by hand); fails the test when they cannot be written.
void put_file_bytes(const std::string& path, const std::string& bytes);

// The island of 25 (or 9) values, all v, with chosen pixels (i, j) set.
std::vector<int> island(int size, int v, const std::vector<std::vector<int>>& set = {});

}  // namespace testkit
