<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
    <context>
        <name>About</name>
        <message>
            <source>About</source>
            <translation>About</translation>
        </message>
        <message>
            <source>Mail Client, a secure desktop mail client. Copyright the Mail Client developers.</source>
            <translation>Mail Client, a secure desktop mail client. © the Mail Client developers.</translation>
        </message>
        <message>
            <source>OK</source>
            <translation>OK</translation>
        </message>
    </context>
    <context>
        <name>ContactInfoForm</name>
        <message>
            <source>Cancel</source>
            <translation>Cancel</translation>
        </message>
        <message>
            <source>Delete</source>
            <translation>Delete</translation>
        </message>
        <message>
            <source>Edit</source>
            <translation>Edit</translation>
        </message>
        <message>
            <source>Email:</source>
            <translation>Email:</translation>
        </message>
        <message>
            <source>Name:</source>
            <translation>Name:</translation>
        </message>
        <message>
            <source>New contact</source>
            <translation>New contact</translation>
        </message>
        <message>
            <source>New group</source>
            <translation>New group</translation>
        </message>
        <message>
            <source>Relate mails</source>
            <translation>Related mails</translation>
        </message>
        <message>
            <source>Save</source>
            <translation>Save</translation>
        </message>
        <message>
            <source>Search contact</source>
            <translation>Search contact</translation>
        </message>
        <message>
            <source>Write mail</source>
            <translation>Write mail</translation>
        </message>
        <message>
            <source>mail address</source>
            <translation>mail address</translation>
        </message>
    </context>
    <context>
        <name>HyperlinkInput</name>
        <message>
            <source>Cancel</source>
            <translation>Cancel</translation>
        </message>
        <message>
            <source>HyperLink</source>
            <translation>Hyperlink</translation>
        </message>
        <message>
            <source>OK</source>
            <translation>OK</translation>
        </message>
        <message>
            <source>URL:</source>
            <translation>URL:</translation>
        </message>
    </context>
    <context>
        <name>MailInfoForm</name>
        <message>
            <source>+ Add account</source>
            <translation>+ Add account</translation>
        </message>
        <message>
            <source>Body text:</source>
            <translation>Body text:</translation>
        </message>
        <message>
            <source>Check</source>
            <translation>Check</translation>
        </message>
        <message>
            <source>Compose</source>
            <translation>Compose</translation>
        </message>
        <message>
            <source>Delete</source>
            <translation>Delete</translation>
        </message>
        <message>
            <source>Forward</source>
            <translation>Forward</translation>
        </message>
        <message>
            <source>Recipient:</source>
            <translation>Recipient:</translation>
        </message>
        <message>
            <source>Reply</source>
            <translation>Reply</translation>
        </message>
        <message>
            <source>Reply All</source>
            <translation>Reply All</translation>
        </message>
        <message>
            <source>Search mail</source>
            <translation>Search mail</translation>
        </message>
        <message>
            <source>Sender:</source>
            <translation>Sender:</translation>
        </message>
        <message>
            <source>Subject:</source>
            <translation>Subject:</translation>
        </message>
    </context>
    <context>
        <name>MsgBox</name>
        <message>
            <source>No</source>
            <translation>No</translation>
        </message>
        <message>
            <source>Yes</source>
            <translation>Yes</translation>
        </message>
    </context>
    <context>
        <name>NewContact</name>
        <message>
            <source>Cancel</source>
            <translation>Cancel</translation>
        </message>
        <message>
            <source>Contact</source>
            <translation>Contact</translation>
        </message>
        <message>
            <source>Email:</source>
            <translation>Email:</translation>
        </message>
        <message>
            <source>Name</source>
            <translation>Name</translation>
        </message>
        <message>
            <source>New contact</source>
            <translation>New contact</translation>
        </message>
        <message>
            <source>Save</source>
            <translation>Save</translation>
        </message>
    </context>
    <context>
        <name>SecurityCodeForget</name>
        <message>
            <source>Forget security code</source>
            <translation>Forget security code</translation>
        </message>
        <message>
            <source>Input again</source>
            <translation>Input again</translation>
        </message>
        <message>
            <source>Input code</source>
            <translation>Input code</translation>
        </message>
        <message>
            <source>Next</source>
            <translation>Next</translation>
        </message>
        <message>
            <source>Please reset your security code</source>
            <translation>Please reset your security code</translation>
        </message>
        <message>
            <source>Save</source>
            <translation>Save</translation>
        </message>
        <message>
            <source>Set the binding account</source>
            <translation>Your binding account</translation>
        </message>
        <message>
            <source>发送验证码</source>
            <translation>Send code</translation>
        </message>
    </context>
    <context>
        <name>SecurityCodeInput</name>
        <message>
            <source>Confirm</source>
            <translation>Confirm</translation>
        </message>
        <message>
            <source>Forget?</source>
            <translation>Forget?</translation>
        </message>
        <message>
            <source>Input security code</source>
            <translation>Input security code</translation>
        </message>
        <message>
            <source>Please input 4 bits security code</source>
            <translation>Please input the 4-digit security code</translation>
        </message>
    </context>
    <context>
        <name>SecurityCodeSetting</name>
        <message>
            <source>Input again</source>
            <translation>Input again</translation>
        </message>
        <message>
            <source>Input code</source>
            <translation>Input code</translation>
        </message>
        <message>
            <source>Next</source>
            <translation>Next</translation>
        </message>
        <message>
            <source>Please set 4 bits security code</source>
            <translation>Please set a 4-digit security code</translation>
        </message>
        <message>
            <source>Save</source>
            <translation>Save</translation>
        </message>
        <message>
            <source>Set security code</source>
            <translation>Set security code</translation>
        </message>
        <message>
            <source>Set the binding account</source>
            <translation>Set the binding account</translation>
        </message>
        <message>
            <source>发送验证码</source>
            <translation>Send code</translation>
        </message>
    </context>
    <context>
        <name>ServiceEnrollDialog</name>
        <message>
            <source>Account:</source>
            <translation>Account:</translation>
        </message>
        <message>
            <source>Cancel</source>
            <translation>Cancel</translation>
        </message>
        <message>
            <source>Code:</source>
            <translation>Code:</translation>
        </message>
        <message>
            <source>OK</source>
            <translation>OK</translation>
        </message>
        <message>
            <source>Secure mail service</source>
            <translation>Secure mail service</translation>
        </message>
        <message>
            <source>Send code</source>
            <translation>Send code</translation>
        </message>
        <message>
            <source>To use secure mail with this account, confirm that it is yours with a code mailed to it.</source>
            <translation>To use secure mail with this account, confirm that it is yours with a code mailed to it.</translation>
        </message>
    </context>
    <context>
        <name>SystemSetting</name>
        <message>
            <source>Account</source>
            <translation>Account</translation>
        </message>
        <message>
            <source>Accounts</source>
            <translation>Accounts</translation>
        </message>
        <message>
            <source>Add</source>
            <translation>Add</translation>
        </message>
        <message>
            <source>Allow sign-in without encryption</source>
            <translation>Allow sign-in without encryption</translation>
        </message>
        <message>
            <source>Apply</source>
            <translation>Apply</translation>
        </message>
        <message>
            <source>Autorun when system startup</source>
            <translation>Start with the system</translation>
        </message>
        <message>
            <source>Back</source>
            <translation>Back</translation>
        </message>
        <message>
            <source>Binding account</source>
            <translation>Binding account</translation>
        </message>
        <message>
            <source>Cancel</source>
            <translation>Cancel</translation>
        </message>
        <message>
            <source>Check mail every</source>
            <translation>Check mail every</translation>
        </message>
        <message>
            <source>Delete</source>
            <translation>Delete</translation>
        </message>
        <message>
            <source>Display name</source>
            <translation>Display name</translation>
        </message>
        <message>
            <source>Forget?</source>
            <translation>Forget?</translation>
        </message>
        <message>
            <source>General</source>
            <translation>General</translation>
        </message>
        <message>
            <source>Incoming (POP3)</source>
            <translation>Incoming (POP3)</translation>
        </message>
        <message>
            <source>Input again</source>
            <translation>Input again</translation>
        </message>
        <message>
            <source>Input code</source>
            <translation>Input code</translation>
        </message>
        <message>
            <source>Mail address</source>
            <translation>Mail address</translation>
        </message>
        <message>
            <source>Mail type</source>
            <translation>Mail type</translation>
        </message>
        <message>
            <source>Modify</source>
            <translation>Modify</translation>
        </message>
        <message>
            <source>New code</source>
            <translation>New code</translation>
        </message>
        <message>
            <source>New message notification</source>
            <translation>New message notification</translation>
        </message>
        <message>
            <source>OK</source>
            <translation>OK</translation>
        </message>
        <message>
            <source>Old code</source>
            <translation>Old code</translation>
        </message>
        <message>
            <source>Outgoing (SMTP)</source>
            <translation>Outgoing (SMTP)</translation>
        </message>
        <message>
            <source>Password</source>
            <translation>Password</translation>
        </message>
        <message>
            <source>Please reset your security code</source>
            <translation>Please reset your security code</translation>
        </message>
        <message>
            <source>Please set 4 bits security code</source>
            <translation>Please set a 4-digit security code</translation>
        </message>
        <message>
            <source>Port</source>
            <translation>Port</translation>
        </message>
        <message>
            <source>Quit when close the window</source>
            <translation>Quit when the window is closed</translation>
        </message>
        <message>
            <source>Security</source>
            <translation>Security</translation>
        </message>
        <message>
            <source>Security code</source>
            <translation>Security code</translation>
        </message>
        <message>
            <source>Sender name</source>
            <translation>Sender name</translation>
        </message>
        <message>
            <source>Server</source>
            <translation>Server</translation>
        </message>
        <message>
            <source>Set the binding account</source>
            <translation>Set the binding account</translation>
        </message>
        <message>
            <source>Settings</source>
            <translation>Settings</translation>
        </message>
        <message>
            <source>Stay in the taskbar when minimized</source>
            <translation>Stay in the taskbar when minimized</translation>
        </message>
        <message>
            <source>Use TLS</source>
            <translation>Use TLS</translation>
        </message>
        <message>
            <source>minutes</source>
            <translation>minutes</translation>
        </message>
        <message>
            <source>发送验证码</source>
            <translation>Send code</translation>
        </message>
        <message>
            <source>设置为系统默认客户端</source>
            <translation>Make this the default mail program</translation>
        </message>
    </context>
    <context>
        <name>ViewMail</name>
        <message>
            <source>Delete</source>
            <translation>Delete</translation>
        </message>
        <message>
            <source>Forward</source>
            <translation>Forward</translation>
        </message>
        <message>
            <source>Reply</source>
            <translation>Reply</translation>
        </message>
        <message>
            <source>Reply All</source>
            <translation>Reply All</translation>
        </message>
    </context>
    <context>
        <name>WriteMail</name>
        <message>
            <source>+</source>
            <translation>+</translation>
        </message>
        <message>
            <source>A</source>
            <translation>A</translation>
        </message>
        <message>
            <source>Attach</source>
            <translation>Attach</translation>
        </message>
        <message>
            <source>B</source>
            <translation>B</translation>
        </message>
        <message>
            <source>BCC:</source>
            <translation>BCC:</translation>
        </message>
        <message>
            <source>CC:</source>
            <translation>CC:</translation>
        </message>
        <message>
            <source>Encrypt</source>
            <translation>Encrypt</translation>
        </message>
        <message>
            <source>From:</source>
            <translation>From:</translation>
        </message>
        <message>
            <source>Hyperlink</source>
            <translation>Hyperlink</translation>
        </message>
        <message>
            <source>I</source>
            <translation>I</translation>
        </message>
        <message>
            <source>Picture</source>
            <translation>Picture</translation>
        </message>
        <message>
            <source>Save</source>
            <translation>Save</translation>
        </message>
        <message>
            <source>Send</source>
            <translation>Send</translation>
        </message>
        <message>
            <source>SreenShots</source>
            <translation>Screenshot</translation>
        </message>
        <message>
            <source>Subject:</source>
            <translation>Subject:</translation>
        </message>
        <message>
            <source>To:</source>
            <translation>To:</translation>
        </message>
        <message>
            <source>U</source>
            <translation>U</translation>
        </message>
        <message>
            <source>Write Mail</source>
            <translation>Write Mail</translation>
        </message>
    </context>
    <context>
        <name>contactSelection</name>
        <message>
            <source>Cancel</source>
            <translation>Cancel</translation>
        </message>
        <message>
            <source>OK</source>
            <translation>OK</translation>
        </message>
        <message>
            <source>Select Address</source>
            <translation>Select Address</translation>
        </message>
        <message>
            <source>To</source>
            <translation>To</translation>
        </message>
    </context>
    <context>
        <name>detailedMailInfo</name>
        <message>
            <source>Agree</source>
            <translation>Agree</translation>
        </message>
        <message>
            <source>Call me</source>
            <translation>Call me</translation>
        </message>
        <message>
            <source>Good idea</source>
            <translation>Good idea</translation>
        </message>
        <message>
            <source>Great</source>
            <translation>Great</translation>
        </message>
        <message>
            <source>Hide Detail</source>
            <translation>Hide details</translation>
        </message>
        <message>
            <source>More</source>
            <translation>More</translation>
        </message>
        <message>
            <source>OK</source>
            <translation>OK</translation>
        </message>
        <message>
            <source>Quick reply:</source>
            <translation>Quick reply:</translation>
        </message>
        <message>
            <source>Replied:</source>
            <translation>Replied:</translation>
        </message>
        <message>
            <source>Thanks</source>
            <translation>Thanks</translation>
        </message>
        <message>
            <source>Wait</source>
            <translation>Wait</translation>
        </message>
    </context>
    <context>
        <name>loginDlg</name>
        <message>
            <source>Automatic</source>
            <translation>Automatic setup</translation>
        </message>
        <message>
            <source>Cancel</source>
            <translation>Cancel</translation>
        </message>
        <message>
            <source>Create</source>
            <translation>Create</translation>
        </message>
        <message>
            <source>E-Mail account：</source>
            <translation>E-mail account:</translation>
        </message>
        <message>
            <source>E-mail Address：</source>
            <translation>E-mail Address:</translation>
        </message>
        <message>
            <source>Help？</source>
            <translation>Help?</translation>
        </message>
        <message>
            <source>Input error, please input again</source>
            <translation>Input error, please input again</translation>
        </message>
        <message>
            <source>Manual</source>
            <translation>Manual setup</translation>
        </message>
        <message>
            <source>New Account</source>
            <translation>New Account</translation>
        </message>
        <message>
            <source>POP Server：</source>
            <translation>POP server:</translation>
        </message>
        <message>
            <source>Password：</source>
            <translation>Password:</translation>
        </message>
        <message>
            <source>Port：</source>
            <translation>Port:</translation>
        </message>
        <message>
            <source>SMTP Server：</source>
            <translation>SMTP server:</translation>
        </message>
        <message>
            <source>SSL</source>
            <translation>SSL</translation>
        </message>
        <message>
            <source>Server Type：</source>
            <translation>Server type:</translation>
        </message>
        <message>
            <source>发送验证码</source>
            <translation>Send code</translation>
        </message>
        <message>
            <source>取消</source>
            <translation>Cancel</translation>
        </message>
        <message>
            <source>确认绑定</source>
            <translation>Bind</translation>
        </message>
        <message>
            <source>绑定手机号码后防止邮件被窃取，更安全！</source>
            <translation>Bind a phone number to keep your mail from being stolen.</translation>
        </message>
        <message>
            <source>绑定手机号码：</source>
            <translation>Phone number:</translation>
        </message>
        <message>
            <source>验证码：</source>
            <translation>Verification code:</translation>
        </message>
    </context>
    <context>
        <name>mailclient</name>
        <message>
            <source>MailInfoForm_pushButton_hideInfo</source>
            <comment>MailInfoFormPushButtonHideInfo</comment>
            <translation>Hide details</translation>
        </message>
        <message>
            <source>MailInfoForm_pushButton_showInfo</source>
            <comment>MailInfoFormPushButtonShowInfo</comment>
            <translation>Show details</translation>
        </message>
        <message>
            <source>a11y_attachExtend</source>
            <comment>a11yAttachExtend</comment>
            <translation>Show all attachments</translation>
        </message>
        <message>
            <source>a11y_bold</source>
            <comment>a11yBold</comment>
            <translation>Bold</translation>
        </message>
        <message>
            <source>a11y_close</source>
            <comment>a11yClose</comment>
            <translation>Close</translation>
        </message>
        <message>
            <source>a11y_contactView</source>
            <comment>a11yContactView</comment>
            <translation>Contacts</translation>
        </message>
        <message>
            <source>a11y_italic</source>
            <comment>a11yItalic</comment>
            <translation>Italic</translation>
        </message>
        <message>
            <source>a11y_lockMail</source>
            <comment>a11yLockMail</comment>
            <translation>Lock or unlock the mail</translation>
        </message>
        <message>
            <source>a11y_mailView</source>
            <comment>a11yMailView</comment>
            <translation>Mail</translation>
        </message>
        <message>
            <source>a11y_mainMenu</source>
            <comment>a11yMainMenu</comment>
            <translation>Main menu</translation>
        </message>
        <message>
            <source>a11y_maximize</source>
            <comment>a11yMaximize</comment>
            <translation>Maximize</translation>
        </message>
        <message>
            <source>a11y_minimize</source>
            <comment>a11yMinimize</comment>
            <translation>Minimize</translation>
        </message>
        <message>
            <source>a11y_pickBcc</source>
            <comment>a11yPickBcc</comment>
            <translation>Choose Bcc recipients from contacts</translation>
        </message>
        <message>
            <source>a11y_pickCc</source>
            <comment>a11yPickCc</comment>
            <translation>Choose Cc recipients from contacts</translation>
        </message>
        <message>
            <source>a11y_pickReceiver</source>
            <comment>a11yPickReceiver</comment>
            <translation>Choose recipients from contacts</translation>
        </message>
        <message>
            <source>a11y_quickReplyRevoke</source>
            <comment>a11yQuickReplyRevoke</comment>
            <translation>Withdraw the quick reply</translation>
        </message>
        <message>
            <source>a11y_quickReplySending</source>
            <comment>a11yQuickReplySending</comment>
            <translation>Quick reply being sent</translation>
        </message>
        <message>
            <source>a11y_quickReplySent</source>
            <comment>a11yQuickReplySent</comment>
            <translation>Quick reply sent</translation>
        </message>
        <message>
            <source>a11y_searchExtend</source>
            <comment>a11ySearchExtend</comment>
            <translation>More search fields</translation>
        </message>
        <message>
            <source>a11y_textColor</source>
            <comment>a11yTextColor</comment>
            <translation>Text colour</translation>
        </message>
        <message>
            <source>a11y_underline</source>
            <comment>a11yUnderline</comment>
            <translation>Underline</translation>
        </message>
        <message>
            <source>about_link_help</source>
            <comment>aboutLinkHelp</comment>
            <translation>Help and user guide</translation>
        </message>
        <message>
            <source>about_title</source>
            <comment>aboutTitle</comment>
            <translation>About Mail Client</translation>
        </message>
        <message>
            <source>contactSelect_form_title</source>
            <comment>contactSelectFormTitle</comment>
            <translation>Select Address</translation>
        </message>
        <message>
            <source>contactSelect_table_mail</source>
            <comment>contactSelectTableMail</comment>
            <translation>Email</translation>
        </message>
        <message>
            <source>contactSelect_table_name</source>
            <comment>contactSelectTableName</comment>
            <translation>Name</translation>
        </message>
        <message>
            <source>contact_Table_header</source>
            <comment>contactTableHeader</comment>
            <translation>Contacts</translation>
        </message>
        <message>
            <source>contact_action_about</source>
            <comment>contactActionAbout</comment>
            <translation>About</translation>
        </message>
        <message>
            <source>contact_action_delete</source>
            <comment>contactActionDelete</comment>
            <translation>Delete contact</translation>
        </message>
        <message>
            <source>contact_action_help</source>
            <comment>contactActionHelp</comment>
            <translation>Help</translation>
        </message>
        <message>
            <source>contact_action_manage</source>
            <comment>contactActionManage</comment>
            <translation>Account management</translation>
        </message>
        <message>
            <source>contact_action_new</source>
            <comment>contactActionNew</comment>
            <translation>New contact</translation>
        </message>
        <message>
            <source>contact_action_quit</source>
            <comment>contactActionQuit</comment>
            <translation>Quit</translation>
        </message>
        <message>
            <source>contact_action_setting</source>
            <comment>contactActionSetting</comment>
            <translation>Settings</translation>
        </message>
        <message>
            <source>contact_action_write</source>
            <comment>contactActionWrite</comment>
            <translation>Write mail</translation>
        </message>
        <message>
            <source>contact_key_accept</source>
            <comment>contactKeyAccept</comment>
            <translation>Accept the new key</translation>
        </message>
        <message>
            <source>contact_key_changed</source>
            <comment>contactKeyChanged</comment>
            <translation>OpenPGP key changed. Pinned: %1. New, not used: %2. Compare the new fingerprint with the contact before accepting it.</translation>
        </message>
        <message>
            <source>contact_key_markVerified</source>
            <comment>contactKeyMarkVerified</comment>
            <translation>Mark as verified</translation>
        </message>
        <message>
            <source>contact_key_newKey</source>
            <comment>contactKeyNewKey</comment>
            <translation>New key: %1</translation>
        </message>
        <message>
            <source>contact_key_none</source>
            <comment>contactKeyNone</comment>
            <translation>OpenPGP key: none</translation>
        </message>
        <message>
            <source>contact_key_notVerified</source>
            <comment>contactKeyNotVerified</comment>
            <translation>Not verified</translation>
        </message>
        <message>
            <source>contact_key_origin_directory</source>
            <comment>contactKeyOriginDirectory</comment>
            <translation>Learnt from the key directory</translation>
        </message>
        <message>
            <source>contact_key_origin_imported</source>
            <comment>contactKeyOriginImported</comment>
            <translation>Imported by hand</translation>
        </message>
        <message>
            <source>contact_key_origin_mail</source>
            <comment>contactKeyOriginMail</comment>
            <translation>Learnt from a received mail</translation>
        </message>
        <message>
            <source>contact_key_pinned</source>
            <comment>contactKeyPinned</comment>
            <translation>OpenPGP key (pinned): %1</translation>
        </message>
        <message>
            <source>contact_key_pinnedKey</source>
            <comment>contactKeyPinnedKey</comment>
            <translation>Pinned key: %1</translation>
        </message>
        <message>
            <source>contact_key_verified</source>
            <comment>contactKeyVerified</comment>
            <translation>Verified: you compared its fingerprint with the contact</translation>
        </message>
        <message>
            <source>contact_key_verify_question</source>
            <comment>contactKeyVerifyQuestion</comment>
            <translation>Ask %1 to read the fingerprint of their own key from their device, and compare it with this one:

%2

Mark the key as verified only if every group matches.</translation>
        </message>
        <message>
            <source>contact_key_verify_title</source>
            <comment>contactKeyVerifyTitle</comment>
            <translation>Verify the OpenPGP key</translation>
        </message>
        <message>
            <source>listWidget_action_SaveAs</source>
            <comment>listWidgetActionSaveAs</comment>
            <translation>Save as...</translation>
        </message>
        <message>
            <source>loginDlg_discovering</source>
            <comment>loginDlgDiscovering</comment>
            <translation>Looking for the servers of this address…</translation>
        </message>
        <message>
            <source>loginDlg_found</source>
            <comment>loginDlgFound</comment>
            <translation>Found through %1: %2, %3</translation>
        </message>
        <message>
            <source>loginDlg_imapServer</source>
            <comment>loginDlgImapServer</comment>
            <translation>IMAP server:</translation>
        </message>
        <message>
            <source>loginDlg_source_document</source>
            <comment>loginDlgSourceDocument</comment>
            <translation>the provider's configuration</translation>
        </message>
        <message>
            <source>loginDlg_source_guess</source>
            <comment>loginDlgSourceGuess</comment>
            <translation>the usual server names</translation>
        </message>
        <message>
            <source>loginDlg_source_mx</source>
            <comment>loginDlgSourceMx</comment>
            <translation>the domain of the mail exchanger</translation>
        </message>
        <message>
            <source>loginDlg_source_srv</source>
            <comment>loginDlgSourceSrv</comment>
            <translation>DNS service records</translation>
        </message>
        <message>
            <source>loginDlg_title</source>
            <comment>loginDlgTitle</comment>
            <translation>New Account</translation>
        </message>
        <message>
            <source>loginDlg_wrongTip_incoming</source>
            <comment>loginDlgWrongTipIncoming</comment>
            <translation>Incoming server:</translation>
        </message>
        <message>
            <source>loginDlg_wrongTip_inputError</source>
            <comment>loginDlgWrongTipInputError</comment>
            <translation>Input error, please input again</translation>
        </message>
        <message>
            <source>loginDlg_wrongTip_outgoing</source>
            <comment>loginDlgWrongTipOutgoing</comment>
            <translation>Outgoing server:</translation>
        </message>
        <message>
            <source>mailClient_title</source>
            <comment>mailClientTitle</comment>
            <translation>Mail Client</translation>
        </message>
        <message>
            <source>mailFolder_action_exportEml</source>
            <comment>mailFolderActionExportEml</comment>
            <translation>Export folder as .eml files…</translation>
        </message>
        <message>
            <source>mailFolder_action_exportMbox</source>
            <comment>mailFolderActionExportMbox</comment>
            <translation>Export folder as mbox…</translation>
        </message>
        <message>
            <source>mailFolder_action_importFiles</source>
            <comment>mailFolderActionImportFiles</comment>
            <translation>Import mail files…</translation>
        </message>
        <message>
            <source>mailFolder_action_importMaildir</source>
            <comment>mailFolderActionImportMaildir</comment>
            <translation>Import a Maildir folder…</translation>
        </message>
        <message>
            <source>mailFolder_filter_mailFiles</source>
            <comment>mailFolderFilterMailFiles</comment>
            <translation>Mail files</translation>
        </message>
        <message>
            <source>mailInfo_detailed_attachTotal</source>
            <comment>mailInfoDetailedAttachTotal</comment>
            <translation>total of %1 attachments</translation>
        </message>
        <message>
            <source>mailInfo_detailed_cc</source>
            <comment>mailInfoDetailedCc</comment>
            <translation>Cc: </translation>
        </message>
        <message>
            <source>mailInfo_detailed_dateTime</source>
            <comment>mailInfoDetailedDateTime</comment>
            <translation>Date: </translation>
        </message>
        <message>
            <source>mailInfo_detailed_noSubject</source>
            <comment>mailInfoDetailedNoSubject</comment>
            <translation>(No subject)</translation>
        </message>
        <message>
            <source>mailInfo_detailed_quickReply</source>
            <comment>mailInfoDetailedQuickReply</comment>
            <translation>Quick reply:</translation>
        </message>
        <message>
            <source>mailInfo_detailed_quickReplyAgree</source>
            <comment>mailInfoDetailedQuickReplyAgree</comment>
            <translation>I agree.</translation>
        </message>
        <message>
            <source>mailInfo_detailed_quickReplyCall</source>
            <comment>mailInfoDetailedQuickReplyCall</comment>
            <translation>Please call me.</translation>
        </message>
        <message>
            <source>mailInfo_detailed_quickReplyGoodIdea</source>
            <comment>mailInfoDetailedQuickReplyGoodIdea</comment>
            <translation>Good idea!</translation>
        </message>
        <message>
            <source>mailInfo_detailed_quickReplyOK</source>
            <comment>mailInfoDetailedQuickReplyOK</comment>
            <translation>OK.</translation>
        </message>
        <message>
            <source>mailInfo_detailed_quickReplyPraise</source>
            <comment>mailInfoDetailedQuickReplyPraise</comment>
            <translation>Great!</translation>
        </message>
        <message>
            <source>mailInfo_detailed_quickReplyRevocation</source>
            <comment>mailInfoDetailedQuickReplyRevocation</comment>
            <translation>Call back</translation>
        </message>
        <message>
            <source>mailInfo_detailed_quickReplyThanks</source>
            <comment>mailInfoDetailedQuickReplyThanks</comment>
            <translation>Thanks!</translation>
        </message>
        <message>
            <source>mailInfo_detailed_quickReplyWait</source>
            <comment>mailInfoDetailedQuickReplyWait</comment>
            <translation>Please wait a moment; I will answer soon.</translation>
        </message>
        <message>
            <source>mailInfo_detailed_receiver</source>
            <comment>mailInfoDetailedReceiver</comment>
            <translation>To: </translation>
        </message>
        <message>
            <source>mailInfo_detailed_reply</source>
            <comment>mailInfoDetailedReply</comment>
            <translation>Re: </translation>
        </message>
        <message>
            <source>mailInfo_detailed_saveFile</source>
            <comment>mailInfoDetailedSaveFile</comment>
            <translation>Save File</translation>
        </message>
        <message>
            <source>mailInfo_detailed_sender</source>
            <comment>mailInfoDetailedSender</comment>
            <translation>From: </translation>
        </message>
        <message>
            <source>mailInfo_detailed_size</source>
            <comment>mailInfoDetailedSize</comment>
            <translation>Size: </translation>
        </message>
        <message>
            <source>mailInfo_detailed_webMailTip</source>
            <comment>mailInfoDetailedWebMailTip</comment>
            <translation>Content cannot be shown properly? Please read it in the web mail.</translation>
        </message>
        <message>
            <source>mailInfo_detailed_weekdayFri</source>
            <comment>mailInfoDetailedWeekdayFri</comment>
            <translation>Fri</translation>
        </message>
        <message>
            <source>mailInfo_detailed_weekdayMon</source>
            <comment>mailInfoDetailedWeekdayMon</comment>
            <translation>Mon</translation>
        </message>
        <message>
            <source>mailInfo_detailed_weekdaySat</source>
            <comment>mailInfoDetailedWeekdaySat</comment>
            <translation>Sat</translation>
        </message>
        <message>
            <source>mailInfo_detailed_weekdaySun</source>
            <comment>mailInfoDetailedWeekdaySun</comment>
            <translation>Sun</translation>
        </message>
        <message>
            <source>mailInfo_detailed_weekdayThu</source>
            <comment>mailInfoDetailedWeekdayThu</comment>
            <translation>Thu</translation>
        </message>
        <message>
            <source>mailInfo_detailed_weekdayTue</source>
            <comment>mailInfoDetailedWeekdayTue</comment>
            <translation>Tue</translation>
        </message>
        <message>
            <source>mailInfo_detailed_weekdayWed</source>
            <comment>mailInfoDetailedWeekdayWed</comment>
            <translation>Wed</translation>
        </message>
        <message>
            <source>mailInfo_match_body</source>
            <comment>mailInfoMatchBody</comment>
            <translation>found in the body</translation>
        </message>
        <message>
            <source>mailInfo_match_receiver</source>
            <comment>mailInfoMatchReceiver</comment>
            <translation>Found in the recipients</translation>
        </message>
        <message>
            <source>mailInfo_match_sender</source>
            <comment>mailInfoMatchSender</comment>
            <translation>Found in the sender</translation>
        </message>
        <message>
            <source>mailInfo_match_subject</source>
            <comment>mailInfoMatchSubject</comment>
            <translation>Found in the subject</translation>
        </message>
        <message>
            <source>mailInfo_print_subject</source>
            <comment>mailInfoPrintSubject</comment>
            <translation>Subject: </translation>
        </message>
        <message>
            <source>mailInfo_remote_alwaysForSender</source>
            <comment>mailInfoRemoteAlwaysForSender</comment>
            <translation>Always for this sender</translation>
        </message>
        <message>
            <source>mailInfo_remote_blocked</source>
            <comment>mailInfoRemoteBlocked</comment>
            <translation>Remote pictures and styles of this mail were blocked to protect your privacy.</translation>
        </message>
        <message>
            <source>mailInfo_remote_showForMail</source>
            <comment>mailInfoRemoteShowForMail</comment>
            <translation>Show for this mail</translation>
        </message>
        <message>
            <source>mailInfo_table_date</source>
            <comment>mailInfoTableDate</comment>
            <translation>Date</translation>
        </message>
        <message>
            <source>mailInfo_table_receiver</source>
            <comment>mailInfoTableReceiver</comment>
            <translation>Recipient</translation>
        </message>
        <message>
            <source>mailInfo_table_sender</source>
            <comment>mailInfoTableSender</comment>
            <translation>Sender</translation>
        </message>
        <message>
            <source>mailInfo_table_size</source>
            <comment>mailInfoTableSize</comment>
            <translation>Size</translation>
        </message>
        <message>
            <source>mailInfo_table_subject</source>
            <comment>mailInfoTableSubject</comment>
            <translation>Subject</translation>
        </message>
        <message>
            <source>mailInfo_treeWidget_lastWeek</source>
            <comment>mailInfoTreeWidgetLastWeek</comment>
            <translation>Last week</translation>
        </message>
        <message>
            <source>mailInfo_treeWidget_longAgo</source>
            <comment>mailInfoTreeWidgetLongAgo</comment>
            <translation>Older</translation>
        </message>
        <message>
            <source>mailInfo_treeWidget_thisWeek</source>
            <comment>mailInfoTreeWidgetThisWeek</comment>
            <translation>This week</translation>
        </message>
        <message>
            <source>mailInfo_treeWidget_today</source>
            <comment>mailInfoTreeWidgetToday</comment>
            <translation>Today</translation>
        </message>
        <message>
            <source>mailInfo_treeWidget_yesterday</source>
            <comment>mailInfoTreeWidgetYesterday</comment>
            <translation>Yesterday</translation>
        </message>
        <message>
            <source>mailSource_title</source>
            <comment>mailSourceTitle</comment>
            <translation>Mail source</translation>
        </message>
        <message>
            <source>mailTableView_action_decrypt</source>
            <comment>mailTableViewActionDecrypt</comment>
            <translation>Unlock mail</translation>
        </message>
        <message>
            <source>mailTableView_action_delete</source>
            <comment>mailTableViewActionDelete</comment>
            <translation>Delete</translation>
        </message>
        <message>
            <source>mailTableView_action_encrypt</source>
            <comment>mailTableViewActionEncrypt</comment>
            <translation>Lock mail</translation>
        </message>
        <message>
            <source>mailTableView_action_exportEml</source>
            <comment>mailTableViewActionExportEml</comment>
            <translation>Export as .eml files…</translation>
        </message>
        <message>
            <source>mailTableView_action_exportMbox</source>
            <comment>mailTableViewActionExportMbox</comment>
            <translation>Export as mbox…</translation>
        </message>
        <message>
            <source>mailTableView_action_forward</source>
            <comment>mailTableViewActionForward</comment>
            <translation>Forward</translation>
        </message>
        <message>
            <source>mailTableView_action_forwardAttached</source>
            <comment>mailTableViewActionForwardAttached</comment>
            <translation>Forward as attachment</translation>
        </message>
        <message>
            <source>mailTableView_action_redecode</source>
            <comment>mailTableViewActionRedecode</comment>
            <translation>Decode again from the original</translation>
        </message>
        <message>
            <source>mailTableView_action_reply</source>
            <comment>mailTableViewActionReply</comment>
            <translation>Reply</translation>
        </message>
        <message>
            <source>mailTableView_action_replyAll</source>
            <comment>mailTableViewActionReplyAll</comment>
            <translation>Reply all</translation>
        </message>
        <message>
            <source>mailTableView_action_saveEml</source>
            <comment>mailTableViewActionSaveEml</comment>
            <translation>Save as .eml</translation>
        </message>
        <message>
            <source>mailTableView_action_viewSource</source>
            <comment>mailTableViewActionViewSource</comment>
            <translation>View source</translation>
        </message>
        <message>
            <source>mailTreeWidget_action_ExpandCollapses</source>
            <comment>mailTreeWidgetActionExpandCollapses</comment>
            <translation>Expand/collapse</translation>
        </message>
        <message>
            <source>mailTreeWidget_action_ExpandCollapsesAll</source>
            <comment>mailTreeWidgetActionExpandCollapsesAll</comment>
            <translation>Expand/collapse all</translation>
        </message>
        <message>
            <source>mailTreeWidget_action_decryptAll</source>
            <comment>mailTableViewActionDecryptAll</comment>
            <translation>Unlock all</translation>
        </message>
        <message>
            <source>mailTreeWidget_action_deleteAllMailInGroup</source>
            <comment>mailTableViewActionDeleteAllMailInGroup</comment>
            <translation>Delete group</translation>
        </message>
        <message>
            <source>mailTreeWidget_action_encryptAll</source>
            <comment>mailTreeWidgetActionEncryptAll</comment>
            <translation>Lock all</translation>
        </message>
        <message>
            <source>mailTreeWidget_time_afternoon</source>
            <comment>mailTreeWidgetTimeAfternoon</comment>
            <translation>Afternoon</translation>
        </message>
        <message>
            <source>mailTreeWidget_time_earlyMorning</source>
            <comment>mailTreeWidgetTimeEarlyMorning</comment>
            <translation>Early morning</translation>
        </message>
        <message>
            <source>mailTreeWidget_time_morning</source>
            <comment>mailTreeWidgetTimeMorning</comment>
            <translation>Morning</translation>
        </message>
        <message>
            <source>mailTreeWidget_time_night</source>
            <comment>mailTreeWidgetTimeEarlyNight</comment>
            <translation>Evening</translation>
        </message>
        <message>
            <source>mailTreeWidget_time_noon</source>
            <comment>mailTreeWidgetTimeNoon</comment>
            <translation>Noon</translation>
        </message>
        <message>
            <source>mail_action_about</source>
            <comment>mailActionAbout</comment>
            <translation>About</translation>
        </message>
        <message>
            <source>mail_action_accountSet</source>
            <comment>mailActionAccountSet</comment>
            <translation>Account settings</translation>
        </message>
        <message>
            <source>mail_action_changeLanguage</source>
            <comment>mailActionChangeLanguage</comment>
            <translation>Language</translation>
        </message>
        <message>
            <source>mail_action_find</source>
            <comment>mailActionFind</comment>
            <translation>Find</translation>
        </message>
        <message>
            <source>mail_action_help</source>
            <comment>mailActionHelp</comment>
            <translation>Help</translation>
        </message>
        <message>
            <source>mail_action_languageSubMenuCH</source>
            <comment>mailActionLanguageSubMenuCH</comment>
            <translation>简体中文</translation>
        </message>
        <message>
            <source>mail_action_languageSubMenuEN</source>
            <comment>mailActionLanguageSubMenuEN</comment>
            <translation>English</translation>
        </message>
        <message>
            <source>mail_action_languageSubMenuTC</source>
            <comment>mailActionLanguageSubMenuTC</comment>
            <translation>繁體中文</translation>
        </message>
        <message>
            <source>mail_action_lineEditCopy</source>
            <comment>mailActionLineEditCopy</comment>
            <translation>Copy</translation>
        </message>
        <message>
            <source>mail_action_lineEditCut</source>
            <comment>mailActionLineEditCut</comment>
            <translation>Cut</translation>
        </message>
        <message>
            <source>mail_action_lineEditDelete</source>
            <comment>mailActionLineEditDelete</comment>
            <translation>Delete</translation>
        </message>
        <message>
            <source>mail_action_lineEditPaste</source>
            <comment>mailActionLineEditPaste</comment>
            <translation>Paste</translation>
        </message>
        <message>
            <source>mail_action_lineEditSelectAll</source>
            <comment>mailActionLineEditSelectAll</comment>
            <translation>Select All</translation>
        </message>
        <message>
            <source>mail_action_lineEditUndo</source>
            <comment>mailActionLineEditUndo</comment>
            <translation>Undo</translation>
        </message>
        <message>
            <source>mail_action_manage</source>
            <comment>mailActionManage</comment>
            <translation>Manage accounts</translation>
        </message>
        <message>
            <source>mail_action_markRead</source>
            <comment>mailActionMarkRead</comment>
            <translation>Mark as read</translation>
        </message>
        <message>
            <source>mail_action_markUnread</source>
            <comment>mailActionMarkUnread</comment>
            <translation>Mark as unread</translation>
        </message>
        <message>
            <source>mail_action_nextMail</source>
            <comment>mailActionNextMail</comment>
            <translation>Next mail</translation>
        </message>
        <message>
            <source>mail_action_previousMail</source>
            <comment>mailActionPreviousMail</comment>
            <translation>Previous mail</translation>
        </message>
        <message>
            <source>mail_action_print</source>
            <comment>mailActionPrint</comment>
            <translation>Print…</translation>
        </message>
        <message>
            <source>mail_action_quit</source>
            <comment>mailActionQuit</comment>
            <translation>Quit</translation>
        </message>
        <message>
            <source>mail_action_receive</source>
            <comment>mailActionReceive</comment>
            <translation>Check mail</translation>
        </message>
        <message>
            <source>mail_action_receiveMail</source>
            <comment>mailActionReceiveMail</comment>
            <translation>Check mail</translation>
        </message>
        <message>
            <source>mail_action_savePdf</source>
            <comment>mailActionSavePdf</comment>
            <translation>Save as PDF…</translation>
        </message>
        <message>
            <source>mail_action_setting</source>
            <comment>mailActionSetting</comment>
            <translation>Settings</translation>
        </message>
        <message>
            <source>mail_action_textEditHeaderCopy</source>
            <comment>mailActionTextEditHeaderCopy</comment>
            <translation>Copy</translation>
        </message>
        <message>
            <source>mail_action_textEditHeaderSelectAll</source>
            <comment>mailActionTextEditHeaderSelectAll</comment>
            <translation>Select all</translation>
        </message>
        <message>
            <source>mail_action_webViewMailContentCopy</source>
            <comment>mailActionWebViewMailContentCopy</comment>
            <translation>Copy</translation>
        </message>
        <message>
            <source>mail_action_webViewMailContentSelectAll</source>
            <comment>mailActionWebViewMailContentSelectAll</comment>
            <translation>Select all</translation>
        </message>
        <message>
            <source>mail_action_write</source>
            <comment>mailActionWrite</comment>
            <translation>Compose</translation>
        </message>
        <message>
            <source>mail_notice_open</source>
            <comment>mailNoticeOpen</comment>
            <translation>Open</translation>
        </message>
        <message>
            <source>mail_pop_content</source>
            <comment>mailPopContent</comment>
            <translation>You have %1 new mail(s).</translation>
        </message>
        <message>
            <source>mail_pop_title</source>
            <comment>mailPopTitle</comment>
            <translation>New mail for </translation>
        </message>
        <message>
            <source>msgBox_retrieveSecurityCode</source>
            <comment>msgBoxRetrieveSecurityCode</comment>
            <translation>Reset code</translation>
        </message>
        <message>
            <source>msg_content_accountOrMailError</source>
            <comment>msgContentAccountOrMailError</comment>
            <translation>Please enter both the name and the mail address.</translation>
        </message>
        <message>
            <source>msg_content_allowPlainWarning</source>
            <comment>msgContentAllowPlainWarning</comment>
            <translation>The servers of this account (%1) will get your password without encryption: anyone on the network path can read it and the mail. Allow this only for a server you trust on a network you trust. Allow it?</translation>
        </message>
        <message>
            <source>msg_content_attachIsTooBig</source>
            <comment>msgContentAttachIsTooBig</comment>
            <translation>The mail is larger than 40 MB and may take a long time to send. Send it anyway?</translation>
        </message>
        <message>
            <source>msg_content_certificateFailed</source>
            <comment>msgContentCertificateFailed</comment>
            <translation>The certificate of the mail server %1 could not be verified.</translation>
        </message>
        <message>
            <source>msg_content_confirmDeleteAt</source>
            <comment>msgContentConfirmDeleteAt</comment>
            <translation>Delete the account %1?</translation>
        </message>
        <message>
            <source>msg_content_confirmFoundServers</source>
            <comment>msgContentConfirmFoundServers</comment>
            <translation>These servers were named by DNS answers that could not be verified:
%1
%2
Send your password to them? No opens the manual settings.</translation>
        </message>
        <message>
            <source>msg_content_confrimDelete</source>
            <comment>msgContentConfirmDelete</comment>
            <translation>Delete the selected contact?</translation>
        </message>
        <message>
            <source>msg_content_connectServerFailed</source>
            <comment>msgContentConnectServerFailed</comment>
            <translation>Cannot connect to the mail server.</translation>
        </message>
        <message>
            <source>msg_content_contactListFailed</source>
            <comment>msgContentContactListFailed</comment>
            <translation>The contact list could not be read from the secure mail service; the contacts shown may be out of date.</translation>
        </message>
        <message>
            <source>msg_content_createAccountFailed</source>
            <comment>msgContentCreateAccountFailed</comment>
            <translation>The account could not be saved on this computer.</translation>
        </message>
        <message>
            <source>msg_content_deleteContactFailed</source>
            <comment>msgContentDeleteContactFailed</comment>
            <translation>The contact could not be deleted; nothing was changed.</translation>
        </message>
        <message>
            <source>msg_content_deletePermanent</source>
            <comment>msgContentDeletePermanent</comment>
            <translation>The selected mails will be deleted for good. Continue?</translation>
        </message>
        <message>
            <source>msg_content_effectiveAfterRestart</source>
            <comment>msgContentEffectiveAfterRestart</comment>
            <translation>The new interval takes effect the next time the program starts.</translation>
        </message>
        <message>
            <source>msg_content_encryptMail</source>
            <comment>msgContentEncryptMail</comment>
            <translation>This is an encrypted mail attachment. It opens in this program only.</translation>
        </message>
        <message>
            <source>msg_content_encryptMailIsSending</source>
            <comment>msgContentEncryptMailIsSending</comment>
            <translation>Encrypting and sending the mail…</translation>
        </message>
        <message>
            <source>msg_content_formatError</source>
            <comment>msgContentFormatError</comment>
            <translation>The encrypted mail is damaged and cannot be read.</translation>
        </message>
        <message>
            <source>msg_content_inputCannotBeNull</source>
            <comment>msgContentInputCannotBeNull</comment>
            <translation>Please fill in every field.</translation>
        </message>
        <message>
            <source>msg_content_inputsLengthMustBeFour</source>
            <comment>msgContentInputsLengthMustBeFour</comment>
            <translation>The security code has 4 digits.</translation>
        </message>
        <message>
            <source>msg_content_inputsLengthMustBeSix</source>
            <comment>msgContentInputsLengthMustBeSix</comment>
            <translation>The verification code has 6 digits.</translation>
        </message>
        <message>
            <source>msg_content_inputsNotBeSame</source>
            <comment>msgContentInputsNotBeSame</comment>
            <translation>The two codes are not the same.</translation>
        </message>
        <message>
            <source>msg_content_languageChangeSuccess</source>
            <comment>msgContentLanguageChangeSuccess</comment>
            <translation>The new language takes effect the next time the program starts.</translation>
        </message>
        <message>
            <source>msg_content_logginFailed</source>
            <comment>msgContentLogginFailed</comment>
            <translation>Login failed. Please check the address and the password.</translation>
        </message>
        <message>
            <source>msg_content_maxTimeInterval</source>
            <comment>msgContentMaxTimeInterval</comment>
            <translation>The checking interval must be at most 120 minutes.</translation>
        </message>
        <message>
            <source>msg_content_minTimeInterval</source>
            <comment>msgContentMinTimeInterval</comment>
            <translation>The checking interval must be at least 5 minutes.</translation>
        </message>
        <message>
            <source>msg_content_modifyFailed</source>
            <comment>msgContentModifyFailed</comment>
            <translation>The security code could not be set.</translation>
        </message>
        <message>
            <source>msg_content_newSecurityCodeSettingFailed</source>
            <comment>msgContentNewSecurityCodeSettingFailed</comment>
            <translation>The new security code could not be set.</translation>
        </message>
        <message>
            <source>msg_content_noKey</source>
            <comment>msgContentNoKey</comment>
            <translation>No encryption key was found for the sender on the secure mail service, so the mail cannot be encrypted.</translation>
        </message>
        <message>
            <source>msg_content_noOpenPgpKey</source>
            <comment>msgContentNoOpenPgpKey</comment>
            <translation>No OpenPGP key is known for %1, neither pinned nor in the key directory, so the mail was not sent. Import their key, or send without encryption.</translation>
        </message>
        <message>
            <source>msg_content_noOriginal</source>
            <comment>msgContentNoOriginal</comment>
            <translation>The original of this mail was not kept (it arrived before originals were kept, or keeping them is turned off).</translation>
        </message>
        <message>
            <source>msg_content_noStoredPassword</source>
            <comment>msgContentNoStoredPassword</comment>
            <translation>No password is stored for %1. Enter it in the account settings and send again.</translation>
        </message>
        <message>
            <source>msg_content_normalMailIsSending</source>
            <comment>msgContentNormalMailIsSending</comment>
            <translation>Sending the mail…</translation>
        </message>
        <message>
            <source>msg_content_openFailed</source>
            <comment>msgContentOpenFailed</comment>
            <translation>The file could not be opened for writing.</translation>
        </message>
        <message>
            <source>msg_content_openMailFileFailed</source>
            <comment>msgContentOpenMailFileFailed</comment>
            <translation>This file could not be opened as a mail.</translation>
        </message>
        <message>
            <source>msg_content_originalLocked</source>
            <comment>msgContentOriginalLocked</comment>
            <translation>This mail is locked. Open it in the encrypted box to see its source.</translation>
        </message>
        <message>
            <source>msg_content_quitConfirm</source>
            <comment>msgContentQuitConfirm</comment>
            <translation>The account has not been created yet. Quit anyway?</translation>
        </message>
        <message>
            <source>msg_content_receiveStorageFailed</source>
            <comment>msgContentReceiveStorageFailed</comment>
            <translation>Mail for %1 could not be stored (the disk may be full). Receiving stopped; the mails not stored are fetched again next time.</translation>
        </message>
        <message>
            <source>msg_content_receiveTooLarge</source>
            <comment>msgContentReceiveTooLarge</comment>
            <translation>A mail for %1 is larger than the client takes; it was left on the server. The other mails have arrived.</translation>
        </message>
        <message>
            <source>msg_content_redecodeFailed</source>
            <comment>msgContentRedecodeFailed</comment>
            <translation>The mail could not be decoded again from its original; it stays as it was.</translation>
        </message>
        <message>
            <source>msg_content_repeatAccount</source>
            <comment>msgContentRepeatAccount</comment>
            <translation>This account has already been added.</translation>
        </message>
        <message>
            <source>msg_content_retrievePassword</source>
            <comment>msgContentRetrievePassword</comment>
            <translation>No attempts are left for the security code. Please reset it in the security settings.</translation>
        </message>
        <message>
            <source>msg_content_rsaEncryptFailed</source>
            <comment>msgContentRsaEncryptFailed</comment>
            <translation>Encrypting the mail failed.</translation>
        </message>
        <message>
            <source>msg_content_saveAsFailed</source>
            <comment>msgContentSaveAsFailed</comment>
            <translation>The attachment could not be saved as %1.</translation>
        </message>
        <message>
            <source>msg_content_saveContactFailed</source>
            <comment>msgContentSaveContactFailed</comment>
            <translation>The contact could not be saved.</translation>
        </message>
        <message>
            <source>msg_content_saveEmlFailed</source>
            <comment>msgContentSaveEmlFailed</comment>
            <translation>The mail could not be saved to that file.</translation>
        </message>
        <message>
            <source>msg_content_saveFailed</source>
            <comment>msgContentSaveFailed</comment>
            <translation>The draft could not be saved. The mail stays open.</translation>
        </message>
        <message>
            <source>msg_content_savePdfFailed</source>
            <comment>msgContentSavePdfFailed</comment>
            <translation>The PDF file could not be saved.</translation>
        </message>
        <message>
            <source>msg_content_saveSuccess</source>
            <comment>msgContentSaveSuccess</comment>
            <translation>The mail was saved in Drafts.</translation>
        </message>
        <message>
            <source>msg_content_securityTimesLeft</source>
            <comment>msgContentSecurityTimesLeft</comment>
            <translation>Wrong security code, </translation>
        </message>
        <message>
            <source>msg_content_securityTimesRight</source>
            <comment>msgContentSecurityTimesRight</comment>
            <translation> tries left.</translation>
        </message>
        <message>
            <source>msg_content_securityTimesZero</source>
            <comment>msgContentSecurityTimesZero</comment>
            <translation>No tries are left. Try again in a minute, or reset the code.</translation>
        </message>
        <message>
            <source>msg_content_selectRecord</source>
            <comment>msgContentSelectRecord</comment>
            <translation>Please select a record first.</translation>
        </message>
        <message>
            <source>msg_content_sendSuccess</source>
            <comment>msgContentSendSuccess</comment>
            <translation>The mail was sent.</translation>
        </message>
        <message>
            <source>msg_content_sendfail</source>
            <comment>msgContentSendFail</comment>
            <translation>Sending the mail failed. It was saved in Drafts.</translation>
        </message>
        <message>
            <source>msg_content_tlsRequired</source>
            <comment>msgContentTlsRequired</comment>
            <translation>no encrypted connection, password not sent</translation>
        </message>
        <message>
            <source>msg_content_wrongAccountFormat</source>
            <comment>msgContentWrongAccountFormat</comment>
            <translation>Use a mail address ending in .com or a phone number.</translation>
        </message>
        <message>
            <source>msg_title_confirm</source>
            <comment>msgTitleConfirm</comment>
            <translation>Confirm</translation>
        </message>
        <message>
            <source>msg_title_error</source>
            <comment>msgTitleError</comment>
            <translation>Error</translation>
        </message>
        <message>
            <source>msg_title_tip</source>
            <comment>msgTitleTip</comment>
            <translation>Tip</translation>
        </message>
        <message>
            <source>msg_transfer_broken</source>
            <comment>msgTransferBroken</comment>
            <translation>These could not be imported:</translation>
        </message>
        <message>
            <source>msg_transfer_cancel</source>
            <comment>msgTransferCancel</comment>
            <translation>Cancel</translation>
        </message>
        <message>
            <source>msg_transfer_exported</source>
            <comment>msgTransferExported</comment>
            <translation>%1 mails exported.</translation>
        </message>
        <message>
            <source>msg_transfer_exporting</source>
            <comment>msgTransferExporting</comment>
            <translation>Exporting mail…</translation>
        </message>
        <message>
            <source>msg_transfer_failed</source>
            <comment>msgTransferFailed</comment>
            <translation>Import or export failed: %1</translation>
        </message>
        <message>
            <source>msg_transfer_imported</source>
            <comment>msgTransferImported</comment>
            <translation>%1 mails imported, %2 duplicates skipped.</translation>
        </message>
        <message>
            <source>msg_transfer_importing</source>
            <comment>msgTransferImporting</comment>
            <translation>Importing mail…</translation>
        </message>
        <message>
            <source>newContact_title</source>
            <comment>newContactTitle</comment>
            <translation>New contact</translation>
        </message>
        <message>
            <source>openPgp_status_badSignature</source>
            <comment>openPgpStatusBadSignature</comment>
            <translation>Bad signature: the mail was changed on the way or forged</translation>
        </message>
        <message>
            <source>openPgp_status_cannotOpen</source>
            <comment>openPgpStatusCannotOpen</comment>
            <translation>This encrypted mail cannot be opened: %1</translation>
        </message>
        <message>
            <source>openPgp_status_encrypted</source>
            <comment>openPgpStatusEncrypted</comment>
            <translation>Encrypted with OpenPGP</translation>
        </message>
        <message>
            <source>openPgp_status_keyChanged</source>
            <comment>openPgpStatusKeyChanged</comment>
            <translation>Warning: not signed with the key known for %1; the key changed or the mail is forged (%2)</translation>
        </message>
        <message>
            <source>openPgp_status_notEncrypted</source>
            <comment>openPgpStatusNotEncrypted</comment>
            <translation>Not encrypted</translation>
        </message>
        <message>
            <source>openPgp_status_notSigned</source>
            <comment>openPgpStatusNotSigned</comment>
            <translation>Not signed: the sender is not confirmed</translation>
        </message>
        <message>
            <source>openPgp_status_signedBy</source>
            <comment>openPgpStatusSignedBy</comment>
            <translation>Signed by %1 (key %2)</translation>
        </message>
        <message>
            <source>openPgp_status_signedByVerified</source>
            <comment>openPgpStatusSignedByVerified</comment>
            <translation>Signed by %1, verified (key %2)</translation>
        </message>
        <message>
            <source>openPgp_status_unknownKey</source>
            <comment>openPgpStatusUnknownKey</comment>
            <translation>Signed with a key this account does not know (%1)</translation>
        </message>
        <message>
            <source>progress_content</source>
            <comment>progressContent</comment>
            <translation>Received %1 of %2 mails</translation>
        </message>
        <message>
            <source>progress_title</source>
            <comment>progressTitle</comment>
            <translation>Receiving mail: </translation>
        </message>
        <message>
            <source>securityCodeForget_lineEdit_bindingAccount</source>
            <comment>securityCodeForgetLineEditBindingAccount</comment>
            <translation>Your binding account</translation>
        </message>
        <message>
            <source>securityCodeForget_lineEdit_verificationCode</source>
            <comment>securityCodeForgetLineEditVerificationCode</comment>
            <translation>6-digit verification code</translation>
        </message>
        <message>
            <source>securityCodeForget_title</source>
            <comment>securityCodeForgetTitle</comment>
            <translation>Forget security code</translation>
        </message>
        <message>
            <source>securityCodeForget_wrongBindingAccount</source>
            <comment>securityCodeForgetWrongBindingAccount</comment>
            <translation>This is not the binding account of this mailbox.</translation>
        </message>
        <message>
            <source>securityCodeForget_wrongVerificationCode</source>
            <comment>securityCodeForgetWrongVerificationCode</comment>
            <translation>The verification code is wrong.</translation>
        </message>
        <message>
            <source>securityCodeInput_title</source>
            <comment>securityCodeInputTitle</comment>
            <translation>Input security code</translation>
        </message>
        <message>
            <source>securityCodeSet_lineEdit_bindingAccount</source>
            <comment>securityCodeSetLineEditBindingAccount</comment>
            <translation>Mail address or phone number</translation>
        </message>
        <message>
            <source>securityCodeSet_lineEdit_verificationCode</source>
            <comment>securityCodeSetLineEditVerificationCode</comment>
            <translation>6-digit verification code</translation>
        </message>
        <message>
            <source>securityCodeSet_resendAfterSeconds</source>
            <comment>securityCodeSetResendAfterSeconds</comment>
            <translation>Resend in </translation>
        </message>
        <message>
            <source>securityCodeSet_sendValidationCode</source>
            <comment>securityCodeSetSendValidationCode</comment>
            <translation>Send code</translation>
        </message>
        <message>
            <source>securityCodeSet_title</source>
            <comment>securityCodeSetTitle</comment>
            <translation>Set security code</translation>
        </message>
        <message>
            <source>securityCodeSet_tryAgainLater</source>
            <comment>securityCodeSet_tryAgainLater</comment>
            <translation>Try again later</translation>
        </message>
        <message>
            <source>securityCode_content_blocked</source>
            <comment>securityCodeContentBlocked</comment>
            <translation>Too many wrong security codes: the service takes no code for %1. Wait, or reset the code.</translation>
        </message>
        <message>
            <source>securityCode_content_tooManyCodes</source>
            <comment>securityCodeContentTooManyCodes</comment>
            <translation>Too many verification codes were asked for: the service sends the next one in %1.</translation>
        </message>
        <message>
            <source>securityCode_content_tooManyTries</source>
            <comment>securityCodeContentTooManyTries</comment>
            <translation>Too many tries: the service asks you to wait %1.</translation>
        </message>
        <message>
            <source>securityCode_content_unreachable</source>
            <comment>securityCodeContentUnreachable</comment>
            <translation>The secure mail service cannot be reached. Please try again later.</translation>
        </message>
        <message>
            <source>securityCode_wait_hours</source>
            <comment>securityCodeWaitHours</comment>
            <translation>%1 hours</translation>
        </message>
        <message>
            <source>securityCode_wait_minutes</source>
            <comment>securityCodeWaitMinutes</comment>
            <translation>%1 minutes</translation>
        </message>
        <message>
            <source>securityCode_wait_seconds</source>
            <comment>securityCodeWaitSeconds</comment>
            <translation>%1 seconds</translation>
        </message>
        <message>
            <source>serviceEnroll_button_resendIn</source>
            <comment>serviceEnrollButtonResendIn</comment>
            <translation>Resend (%1 s)</translation>
        </message>
        <message>
            <source>serviceEnroll_content_blocked</source>
            <comment>serviceEnrollContentBlocked</comment>
            <translation>Too many attempts. Try again in %1 seconds. The service said: %2</translation>
        </message>
        <message>
            <source>serviceEnroll_content_certificateFailed</source>
            <comment>serviceEnrollContentCertificateFailed</comment>
            <translation>The certificate of the secure mail service could not be verified: %1</translation>
        </message>
        <message>
            <source>serviceEnroll_content_codeFormat</source>
            <comment>serviceEnrollContentCodeFormat</comment>
            <translation>Enter the %1 digits of the code.</translation>
        </message>
        <message>
            <source>serviceEnroll_content_codeSent</source>
            <comment>serviceEnrollContentCodeSent</comment>
            <translation>A code was mailed to %1. Enter it above and press OK.</translation>
        </message>
        <message>
            <source>serviceEnroll_content_refused</source>
            <comment>serviceEnrollContentRefused</comment>
            <translation>The secure mail service refused: %1</translation>
        </message>
        <message>
            <source>serviceEnroll_content_sendCodeFirst</source>
            <comment>serviceEnrollContentSendCodeFirst</comment>
            <translation>Press "Send code" to have a code mailed to this address.</translation>
        </message>
        <message>
            <source>serviceEnroll_content_unreachable</source>
            <comment>serviceEnrollContentUnreachable</comment>
            <translation>The secure mail service cannot be reached: %1</translation>
        </message>
        <message>
            <source>serviceEnroll_content_working</source>
            <comment>serviceEnrollContentWorking</comment>
            <translation>Please wait…</translation>
        </message>
        <message>
            <source>serviceEnroll_content_wrongCode</source>
            <comment>serviceEnrollContentWrongCode</comment>
            <translation>The code was not accepted. The service said: %1</translation>
        </message>
        <message>
            <source>serviceEnroll_title</source>
            <comment>serviceEnrollTitle</comment>
            <translation>Secure mail service</translation>
        </message>
        <message>
            <source>systemSetting_appName</source>
            <comment>systemSettingAppName</comment>
            <translation>Mail Client</translation>
        </message>
        <message>
            <source>systemSetting_imapServerKept</source>
            <comment>systemSettingImapServerKept</comment>
            <translation>The IMAP server needs a host name and a port from 1 to 65535; the account keeps the server it had.</translation>
        </message>
        <message>
            <source>systemSetting_incomingImap</source>
            <comment>systemSettingIncomingImap</comment>
            <translation>Incoming (IMAP)</translation>
        </message>
        <message>
            <source>systemSetting_passwordInAccountFile</source>
            <comment>systemSettingPasswordInAccountFile</comment>
            <translation>No desktop keyring is available: the password is kept in the account's database, only obscured with the stored-value key.</translation>
        </message>
        <message>
            <source>systemSetting_passwordInKeyring</source>
            <comment>systemSettingPasswordInKeyring</comment>
            <translation>The password is kept in the desktop keyring.</translation>
        </message>
        <message>
            <source>systemSetting_remote_caption</source>
            <comment>systemSettingRemoteCaption</comment>
            <translation>Remote pictures and styles are always shown for these senders:</translation>
        </message>
        <message>
            <source>systemSetting_remote_withdraw</source>
            <comment>systemSettingRemoteWithdraw</comment>
            <translation>Withdraw</translation>
        </message>
        <message>
            <source>systemSetting_title</source>
            <comment>systemSettingTitle</comment>
            <translation>Settings</translation>
        </message>
        <message>
            <source>systemSetting_wrongBindingAccount</source>
            <comment>systemSettingWrongBindingAccount</comment>
            <translation>This is not the binding account of this mailbox.</translation>
        </message>
        <message>
            <source>system_pop_title</source>
            <comment>systemPopTitle</comment>
            <translation>New mail</translation>
        </message>
        <message>
            <source>system_tray_dispMain</source>
            <comment>systemTrayDispMain</comment>
            <translation>Show main window</translation>
        </message>
        <message>
            <source>system_tray_dispMini</source>
            <comment>systemTrayDispMini</comment>
            <translation>Hide to tray</translation>
        </message>
        <message>
            <source>system_tray_dispQuit</source>
            <comment>systemTrayDispQuit</comment>
            <translation>Quit</translation>
        </message>
        <message>
            <source>treeWidgetMailFormBoxInfo_deletebox</source>
            <comment>deletebox</comment>
            <translation>Deleted</translation>
        </message>
        <message>
            <source>treeWidgetMailFormBoxInfo_draftbox</source>
            <comment>draftbox</comment>
            <translation>Drafts</translation>
        </message>
        <message>
            <source>treeWidgetMailFormBoxInfo_encryptbox</source>
            <comment>encryptbox</comment>
            <translation>Locked</translation>
        </message>
        <message>
            <source>treeWidgetMailFormBoxInfo_inbox</source>
            <comment>inbox</comment>
            <translation>Inbox</translation>
        </message>
        <message>
            <source>treeWidgetMailFormBoxInfo_outbox</source>
            <comment>outbox</comment>
            <translation>Sent</translation>
        </message>
        <message>
            <source>viewMail_title</source>
            <comment>viewMailTitle</comment>
            <translation>Mail</translation>
        </message>
        <message>
            <source>writeMail_action_delete</source>
            <comment>writeMailActionDelete</comment>
            <translation>Delete</translation>
        </message>
        <message>
            <source>writeMail_attach</source>
            <comment>writeMailAttach</comment>
            <translation>Attach</translation>
        </message>
        <message>
            <source>writeMail_bcc</source>
            <comment>writeMailBcc</comment>
            <translation>BCC:</translation>
        </message>
        <message>
            <source>writeMail_bccLabel</source>
            <comment>writeMailBccLabel</comment>
            <translation>BCC:</translation>
        </message>
        <message>
            <source>writeMail_cc</source>
            <comment>writeMailCc</comment>
            <translation>CC:</translation>
        </message>
        <message>
            <source>writeMail_ccLabel</source>
            <comment>writeMailCcLabel</comment>
            <translation>CC:</translation>
        </message>
        <message>
            <source>writeMail_closeBack</source>
            <comment>writeMailCloseBack</comment>
            <translation>Back to the mail</translation>
        </message>
        <message>
            <source>writeMail_closeDiscard</source>
            <comment>writeMailCloseDiscard</comment>
            <translation>Discard</translation>
        </message>
        <message>
            <source>writeMail_closeQuestion</source>
            <comment>writeMailCloseQuestion</comment>
            <translation>This mail has not been saved. Save it as a draft before closing?</translation>
        </message>
        <message>
            <source>writeMail_closeSave</source>
            <comment>writeMailCloseSave</comment>
            <translation>Save draft</translation>
        </message>
        <message>
            <source>writeMail_content_decodeOnline</source>
            <comment>writeMailContentDecodeOnline</comment>
            <translation>decrypt it online</translation>
        </message>
        <message>
            <source>writeMail_content_period</source>
            <comment>writeMailContentPeriod</comment>
            <translation>.</translation>
        </message>
        <message>
            <source>writeMail_content_tip</source>
            <comment>writeMailContentTip</comment>
            <translation>This mail is encrypted. Read it in a mail client of the secure mail service, or </translation>
        </message>
        <message>
            <source>writeMail_date</source>
            <comment>writeMailDate</comment>
            <translation>Date:</translation>
        </message>
        <message>
            <source>writeMail_encrypt</source>
            <comment>writeMailEncrypt</comment>
            <translation>Encrypt</translation>
        </message>
        <message>
            <source>writeMail_fontFamily</source>
            <comment>writeMailFontFamily</comment>
            <translation>Microsoft Yahei</translation>
        </message>
        <message>
            <source>writeMail_forward</source>
            <comment>writeMailForward</comment>
            <translation>Fw: </translation>
        </message>
        <message>
            <source>writeMail_from</source>
            <comment>writeMailFrom</comment>
            <translation>From:</translation>
        </message>
        <message>
            <source>writeMail_hyperlink</source>
            <comment>writeMailHyperlink</comment>
            <translation>Hyperlink</translation>
        </message>
        <message>
            <source>writeMail_picture</source>
            <comment>writeMailPicture</comment>
            <translation>Picture</translation>
        </message>
        <message>
            <source>writeMail_receiver</source>
            <comment>writeMailReceiver</comment>
            <translation>To:</translation>
        </message>
        <message>
            <source>writeMail_reply</source>
            <comment>writeMailReply</comment>
            <translation>Re: </translation>
        </message>
        <message>
            <source>writeMail_save</source>
            <comment>writeMailSave</comment>
            <translation>Save</translation>
        </message>
        <message>
            <source>writeMail_screenShots</source>
            <comment>writeMailScreenShots</comment>
            <translation>Screenshot</translation>
        </message>
        <message>
            <source>writeMail_send</source>
            <comment>writeMailSend</comment>
            <translation>Send</translation>
        </message>
        <message>
            <source>writeMail_sender</source>
            <comment>writeMailSender</comment>
            <translation>From:</translation>
        </message>
        <message>
            <source>writeMail_subject</source>
            <comment>writeMailSubject</comment>
            <translation>Subject:</translation>
        </message>
        <message>
            <source>writeMail_subjectLabel</source>
            <comment>writeMailSubjectLabel</comment>
            <translation>Subject:</translation>
        </message>
        <message>
            <source>writeMail_title</source>
            <comment>writeMailTitle</comment>
            <translation>Write Mail</translation>
        </message>
        <message>
            <source>writeMail_to</source>
            <comment>writeMailTo</comment>
            <translation>To:</translation>
        </message>
        <message>
            <source>wrong_verification_code</source>
            <comment>wrongVerificationCode</comment>
            <translation>The verification code is wrong.</translation>
        </message>
    </context>
    <context>
        <name>progressDialog</name>
        <message>
            <source>Cancel</source>
            <translation>Cancel</translation>
        </message>
        <message>
            <source>Receive Messages Progress</source>
            <translation>Receive Messages Progress</translation>
        </message>
    </context>
</TS>
