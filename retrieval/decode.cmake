# Decoding received messages into mail records and storing them.
target_sources(mailcore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ReceiveWorkerKind.h
  ${CMAKE_CURRENT_LIST_DIR}/ReceivedMessageDecoder.h ${CMAKE_CURRENT_LIST_DIR}/ReceivedMessageDecoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RawMimeRepair.h ${CMAKE_CURRENT_LIST_DIR}/RawMimeRepair.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MailRecordStore.h ${CMAKE_CURRENT_LIST_DIR}/MailRecordStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AttachmentStore.h ${CMAKE_CURRENT_LIST_DIR}/AttachmentStore.cpp
)
