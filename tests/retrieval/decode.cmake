# The received-mail corpus and what storing each message must give; the
# receive tests deliver the same files through the real servers.
add_library(receivedcorpus STATIC ReceivedCorpus.h ReceivedCorpus.cpp)
target_link_libraries(receivedcorpus PUBLIC mailtestsupport)
target_include_directories(receivedcorpus PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(receivedcorpus PUBLIC RECEIVED_CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/corpus")

mail_add_test(tst_ReceivedCorpus SOURCES tst_ReceivedCorpus.cpp LIBS receivedcorpus)
mail_add_test(tst_ReceivedMessageDecoder SOURCES tst_ReceivedMessageDecoder.cpp)
mail_add_test(tst_MailRecordStore SOURCES tst_MailRecordStore.cpp)
mail_add_test(tst_AttachmentStore SOURCES tst_AttachmentStore.cpp)
mail_add_test(tst_MailCtlListShow SOURCES tst_MailCtlListShow.cpp LIBS receivedcorpus
  ENV "MAILCTL=$<TARGET_FILE:mailctl>")
add_dependencies(tst_MailCtlListShow mailctl)
