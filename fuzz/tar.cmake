# The tar reader alone, without the backup's neighbours in the archive's
# library.
vantrel_fuzz(tar runtime_log runtime_clock core_string runtime_sync)
target_sources(tar_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/admin/backup/tar_file.cpp)
