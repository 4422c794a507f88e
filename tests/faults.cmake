# The fault table: the built binary against unreadable and unwritable files,
# links, pipes, devices and hostile inputs (faults.sh).
add_test(NAME faults COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/faults.sh $<TARGET_FILE:natjoin>)
