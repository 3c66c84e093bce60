vantrel_fuzz(tftp web_provisioning)
# The shipped phone files, so that read requests render them.
target_compile_definitions(tftp_fuzz PRIVATE VANTREL_WEB_FILES="${CMAKE_SOURCE_DIR}/web/files/")
