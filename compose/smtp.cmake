target_sources(mailcore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SmtpClient.h ${CMAKE_CURRENT_LIST_DIR}/SmtpClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SmtpSession.h ${CMAKE_CURRENT_LIST_DIR}/SmtpSession.cpp
)
