// Script shared by the administration pages; each page keeps its own wiring inline and
// loads this file first. The pages are ISO-8859-1; this file stays ASCII.

// Values travel in the page's charset (ISO-8859-1), as a form would send them; a field
// marked raw (rule names, time windows, lists) travels exactly as the server keeps it.
function codificar(texto) {
  var salida = '';
  for (var i = 0; i < texto.length; i++) {
    var c = texto.charCodeAt(i);
    var letra = texto.charAt(i);
    if (/[A-Za-z0-9*._-]/.test(letra)) salida += letra;
    else if (c === 32) salida += '+';
    else if (c < 256) salida += '%' + (c < 16 ? '0' : '') + c.toString(16).toUpperCase();
    else salida += codificar('&#' + c + ';');
  }
  return salida;
}
function ir(pagina, campos) {
  var partes = ['LANG=' + codificar(document.documentElement.lang)];
  for (var i = 0; i < campos.length; i++)
    partes.push(campos[i][0] + '=' + (campos[i][2] ? campos[i][1] : codificar(campos[i][1])));
  location.href = '/cgi-bin/' + pagina + '?' + partes.join('&');
}
// Goes to pagina with campos (pairs of name and value) sent as a form of this page sends
// them: in the page's charset, so that a name is sent back in the bytes its form stored.
function enviarComoFormulario(pagina, campos) {
  var formulario = document.createElement('form');
  formulario.method = 'get';
  formulario.action = pagina;
  for (var i = 0; i < campos.length; i++) {
    var campo = document.createElement('input');
    campo.type = 'hidden';
    campo.name = campos[i][0];
    campo.value = campos[i][1];
    formulario.appendChild(campo);
  }
  document.body.appendChild(formulario);
  formulario.submit();
}
function seleccionados(lista) {
  var valores = [];
  for (var i = 0; i < lista.options.length; i++)
    if (lista.options[i].selected) valores.push(lista.options[i].value);
  return valores;
}

// A rule's list of allowed or denied URLs (sufijo 'Yes' or 'Not'): the URLs travel as
// numbered fields; URLYes / URLNot itself is required but carries nothing.
function listaDeURLs(sufijo) {
  var regla = document.getElementById('regla').value;
  function enviarURLs(pagina, urls) {
    if (!urls.length) return;
    var campos = [['NombreRegla', regla, true], ['URL' + sufijo, '']];
    for (var i = 0; i < urls.length; i++) campos.push([pagina + i, urls[i]]);
    ir(pagina, campos);
  }
  document.getElementById('agregar').onsubmit = function () {
    var urls = document.getElementById('nuevas').value.split(/\s+/).filter(function (u) { return u !== ''; });
    enviarURLs('AgregarURL' + sufijo, urls);
    return false;
  };
  document.getElementById('quitar').onclick = function () {
    enviarURLs('QuitarURL' + sufijo, seleccionados(document.getElementById('urls')));
  };
}

// A rule's directory users or groups: the names the directory offers on one side, those
// of the rule on the other. paginas names the add, remove and refresh pages; campos the
// field of the added name and of the removed one.
function disponiblesYEnRegla(paginas, campos) {
  var regla = document.getElementById('regla').value;
  var disponibles = document.getElementById('disponibles');
  var nombre = document.getElementById('nombre');
  disponibles.onchange = function () {
    if (disponibles.selectedIndex >= 0) nombre.value = disponibles.options[disponibles.selectedIndex].value;
  };
  disponibles.ondblclick = function () { document.getElementById('agregar').requestSubmit(); };
  document.getElementById('agregar').onsubmit = function () {
    ir(paginas.agregar, [['NombreRegla', regla, true], [campos.agregado, nombre.value]]);
    return false;
  };
  document.getElementById('quitar').onclick = function () {
    var lista = document.getElementById('enregla');
    if (lista.selectedIndex < 0) return;
    ir(paginas.quitar, [['NombreRegla', regla, true], [campos.quitado, lista.options[lista.selectedIndex].value]]);
  };
  document.getElementById('refrescar').onclick = function () {
    ir(paginas.refrescar, [['NombreRegla', regla, true]]);
  };
}

// The directory server's password form: shows the outcome of the last save (nError, set
// by the page) and refuses a new password that differs from its repetition.
function formularioDeClave(mensajes, distintas) {
  if (mensajes[nError]) {
    var mensaje = document.getElementById('mensaje');
    mensaje.textContent = mensajes[nError];
    mensaje.hidden = false;
  }
  document.getElementById('clave').onsubmit = function () {
    if (this.elements.ldap_passwd1.value !== document.getElementById('repetida').value) {
      alert(distintas);
      return false;
    }
    return true;
  };
}

// Account names and passwords go in ISO-8859-1, as the pages decode them, with every
// character but letters, digits and "_.-" escaped; null when a character does not fit.
function codificaLatin1(texto) {
  var salida = '';
  for (var i = 0; i < texto.length; i++) {
    var c = texto.charCodeAt(i);
    if (/[A-Za-z0-9_.-]/.test(texto.charAt(i))) salida += texto.charAt(i);
    else if (c < 256) salida += '%' + (c < 16 ? '0' : '') + c.toString(16).toUpperCase();
    else return null;
  }
  return salida;
}
