# The fault table: the built binary against unreadable and unwritable files,
# links, pipes, devices and hostile inputs (faults.sh).
add_test(NAME faults COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/faults.sh $<TARGET_FILE:natjoin>)
# Runs stopped by a signal while they write (signals.sh).
add_test(NAME signals COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/signals.sh $<TARGET_FILE:natjoin>)
